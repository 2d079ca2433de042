#pragma once
// A long command's progress line and Ctrl+C, through one kvjobs::JobControl:
// the work reports how far it got to the control and polls cancelled(); a
// thread of its own draws the progress line on stderr from it, and Ctrl+C
// (SIGINT) cancels it. The work then takes away what it made and the command
// exits with kExitInterrupted.
//
// The line is drawn only when stderr is a terminal and --quiet is not given:
// output into a pipe or a file, and every test, stays clean.

#include "Args.h"
#include "jobs/JobQueue.h"

#include <atomic>
#include <condition_variable>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace kvcli
{

// The option that turns the progress line off.
OptionDef quietOptionDef();

// Whether the progress line is drawn: stderr is a terminal and --quiet is not given.
bool wantsProgress(const ParsedArgs& a);

class CommandJob
{
public:
    // Takes SIGINT over until destruction; with showProgress, draws the line.
    explicit CommandJob(bool showProgress);
    CommandJob(const CommandJob&) = delete;
    CommandJob& operator=(const CommandJob&) = delete;
    // Erases the line and gives SIGINT its earlier handling back.
    ~CommandJob();

    kvjobs::JobControl& control() { return job; }
    // Ctrl+C was pressed: the work should stop and undo what it made.
    bool interrupted() const { return job.cancelled(); }

    // Prints a line on out (stdout or stderr) without the progress line in
    // its way: the line is erased first and drawn again below it.
    void printLine(std::ostream& out, const std::string& text);

    // For a run made of several exports, each reporting to control() itself:
    // the line reads "<text>: <the export's own text>", and its percentage
    // places the export's fraction in the run's share from base to
    // base + span (0..1).
    void setStage(const std::string& text, double base, double span);

private:
    void drawLoop();
    void erase();

    kvjobs::JobControl job;
    const bool show;
    std::mutex terminal; // the progress line and the lines printed above it
    bool drawn = false;
    std::string lastDrawn;
    std::string stage; // setStage's text, base and span; guarded by terminal
    double stageBase = 0.0, stageSpan = 1.0;
    std::mutex stopMutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread drawer;
};

} // namespace kvcli
