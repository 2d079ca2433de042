#pragma once
// Runs independent pieces of work (renders, each followed by writing its file;
// the evaluations of a search) on every core: the calling thread and helper
// threads each take the next index as soon as their last one is done. A piece
// that renders and writes its own file holds its hit only while it runs, so
// memory stays bounded by the number of threads, not by the number of pieces.
//
// Threads: called from any thread but the audio thread; job runs on several
// threads at once. Standard library only.

#include <atomic>
#include <functional>

namespace kvjobs
{

// How many threads runJobs uses by default: every core, at least two, at most eight.
int jobThreads();

// Calls job(i) for every i in 0 .. count - 1, each at most once, in no
// particular order, on up to `threads` threads (0: jobThreads()). Returns true
// when every call returned true; a call that returns false does not stop the
// others. When cancel is given and becomes true, no further call starts and
// the result is false when any call was left out. An exception thrown by a call stops the remaining
// calls and is rethrown here once every thread has finished.
bool runJobs(int count, const std::function<bool(int)>& job, int threads = 0,
             const std::atomic<bool>* cancel = nullptr);

} // namespace kvjobs
