#pragma once
// One export as it runs, for the export functions of this module: its
// progress, whether it must stop (cancelled, or a piece of it failed), the
// first failure, and what it made, so that an export that fails or is
// cancelled takes back everything it wrote.
//
// Threads: made, given its folders and finished on the export's own thread;
// stopped(), fail() and advance() also from the threads that render its
// pieces. The JobControl may be cancelled from any thread.

#include "jobs/JobQueue.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kvexport
{

class ExportRun
{
public:
    // control may be null. units: the pieces of work progress counts in.
    ExportRun(kvjobs::JobControl* control, const juce::String& text, int units);

    // The folders above the export's own, made when missing. A failed export
    // removes those it made again, when nothing else has come into them.
    bool makeFolders(const juce::File& folder);
    // The export's own new folder: target, or where taken its next free name.
    bool makeNewFolder(const juce::File& target, juce::File& made);
    // A file the export placed outside a folder of its own (a single hit).
    void placed(const juce::File& file);

    // True once the export must stop: cancelled, or a piece failed. Running
    // pieces check it; runJobs stops starting new ones (stopFlag).
    bool stopped();
    const std::atomic<bool>& stopFlag() const { return stop; }
    // The first failure is the export's error; it stops the pieces to come.
    void fail(const juce::String& why);
    // n more units done.
    void advance(int n = 1);

    // Ends the run. When a piece failed or the export was cancelled (also by a
    // cancel that came after its last piece), removes everything it made and
    // returns why, with cancelled set for a cancel; otherwise flushes its
    // folder's entries to disk and returns an empty string.
    juce::String finish(bool& cancelled);

private:
    kvjobs::JobControl* control;
    const int units;
    std::atomic<int> done { 0 };
    std::atomic<bool> stop { false };
    std::mutex errorLock;
    juce::String error;
    std::vector<std::string> createdAbove;
    juce::File ownFolder;
    juce::File ownFile;
};

} // namespace kvexport
