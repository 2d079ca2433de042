#include "PendingProgram.h"

namespace kvproc
{

namespace
{
// How long a deferred program change waits for audio before it applies anyway.
constexpr juce::uint32 kTimeoutMs = 250;
constexpr int kPollMs = 5;
} // namespace

PendingProgram::PendingProgram(std::recursive_mutex& changeLock, std::function<void()> whenDue)
    : lock(changeLock), due(std::move(whenDue))
{
}

PendingProgram::~PendingProgram()
{
    stop();
}

void PendingProgram::defer(int program, std::uint32_t blocksNow, int programNow)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (index < 0)
        programBefore = programNow;
    index = program;
    sinceBlock = blocksNow;
    sinceMs = juce::Time::getMillisecondCounter();
    startTimer(kPollMs);
}

int PendingProgram::cancel()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const int before = index >= 0 ? programBefore : -1;
    index = -1;
    return before;
}

int PendingProgram::takeIfDue(std::uint32_t blocksNow)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (index < 0)
    {
        stopTimer();
        return -1;
    }
    const bool audioRan = blocksNow != sinceBlock;
    const bool waitedLongEnough = juce::Time::getMillisecondCounter() - sinceMs >= kTimeoutMs;
    if (!audioRan && !waitedLongEnough)
        return -1;
    return take();
}

int PendingProgram::take()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const int program = index;
    index = -1;
    stopTimer();
    return program;
}

int PendingProgram::waiting() const
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return index;
}

void PendingProgram::wake()
{
    startTimer(kPollMs);
}

void PendingProgram::stop()
{
    // A callback already running holds the lock until it is done.
    stopTimer();
    cancel();
}

void PendingProgram::timerCallback()
{
    due();
}

} // namespace kvproc
