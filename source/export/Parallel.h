#pragma once
// Runs independent jobs (renders, each followed by writing its file) on every
// core: the calling thread and helper threads each take the next job as soon
// as their last one is done. A job that renders and writes its own file
// holds its hit only while it runs, so memory stays bounded by the number of
// threads, not by the number of jobs.
// Threads: called from any thread; job runs on several threads at once.

#include <functional>

namespace kvexport
{

// How many threads runJobs uses: every core, at least two, at most eight.
int jobThreads();

// Calls job(i) for every i in 0 .. count - 1, each exactly once, in no
// particular order. Returns true when every call returned true; a call that
// returns false does not stop the others. An exception thrown by a call stops
// the remaining jobs and is rethrown here once every thread has finished.
bool runJobs(int count, const std::function<bool(int)>& job);

} // namespace kvexport
