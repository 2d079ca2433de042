#include "Progress.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <system_error>

#include <unistd.h>

namespace kvcli
{

namespace
{

// How often the line is redrawn.
constexpr auto kDrawInterval = std::chrono::milliseconds(100);

// The job Ctrl+C cancels. The handler does nothing but an atomic load and
// an atomic store (JobControl::cancel), both lock-free, so it is safe in a
// signal handler whatever thread it interrupts.
std::atomic<kvjobs::JobControl*> interruptTarget { nullptr };
static_assert(std::atomic<kvjobs::JobControl*>::is_always_lock_free, "the SIGINT handler needs a lock-free pointer");
static_assert(std::atomic<bool>::is_always_lock_free, "the SIGINT handler needs a lock-free flag");

struct sigaction previousAction;

extern "C" void onInterrupt(int)
{
    if (auto* job = interruptTarget.load())
        job->cancel();
}

} // namespace

OptionDef quietOptionDef()
{
    return { "--quiet", false, false };
}

bool wantsProgress(const ParsedArgs& a)
{
    return !a.has("--quiet") && isatty(STDERR_FILENO) == 1;
}

CommandJob::CommandJob(bool showProgress) : show(showProgress)
{
    interruptTarget.store(&job);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C ends the program at once, as it would without this
    // handler: the first one asks the work to stop and clean up.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, &previousAction);
    if (!show)
        return;
    try
    {
        drawer = std::thread([this] { drawLoop(); });
    }
    catch (const std::system_error&)
    {
        // No thread to spare: the work goes on without a progress line.
    }
}

CommandJob::~CommandJob()
{
    if (drawer.joinable())
    {
        {
            const std::lock_guard<std::mutex> lock(stopMutex);
            stopping = true;
        }
        wake.notify_all();
        drawer.join();
    }
    {
        const std::lock_guard<std::mutex> lock(terminal);
        erase();
    }
    sigaction(SIGINT, &previousAction, nullptr);
    interruptTarget.store(nullptr);
}

void CommandJob::erase()
{
    if (!drawn)
        return;
    std::cerr << "\r\033[K" << std::flush;
    drawn = false;
    lastDrawn.clear();
}

void CommandJob::printLine(std::ostream& out, const std::string& text)
{
    const std::lock_guard<std::mutex> lock(terminal);
    erase();
    out << text << "\n" << std::flush;
}

void CommandJob::setStage(const std::string& text, double base, double span)
{
    const std::lock_guard<std::mutex> lock(terminal);
    stage = text;
    stageBase = base;
    stageSpan = span;
}

void CommandJob::drawLoop()
{
    std::unique_lock<std::mutex> stopLock(stopMutex);
    while (!wake.wait_for(stopLock, kDrawInterval, [this] { return stopping; }))
    {
        const auto p = job.progress();
        if (p.text.empty())
            continue;
        const std::lock_guard<std::mutex> lock(terminal);
        const double fraction = stage.empty() ? p.fraction : stageBase + stageSpan * p.fraction;
        const int percent = static_cast<int>(std::floor(fraction * 100.0));
        const std::string line = (stage.empty() ? "" : stage + ": ") + p.text + " " + std::to_string(percent) + "%"
                                 + (job.cancelled() ? " (stopping)" : "");
        if (line == lastDrawn)
            continue;
        std::cerr << "\r" << line << "\033[K" << std::flush;
        drawn = true;
        lastDrawn = line;
    }
}

} // namespace kvcli
