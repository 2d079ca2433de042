#include "PendingProgram.h"

namespace kvproc
{

namespace
{
// How long a deferred program change waits for audio before it applies anyway.
constexpr juce::uint32 kTimeoutMs = 250;
// How often the timer looks while a program waits, and while only watching.
constexpr int kPollMs = 5;
constexpr int kWatchMs = 50;

// A request in one atomic word: the program asked for plus one (0: none) in
// bits 0-15, the program before it in bits 16-31 and the audio block count
// when it was asked for in bits 32-63. Programs are the factory kits' indices.
std::uint64_t encodeRequest(int index, int before, std::uint32_t blocks)
{
    return (static_cast<std::uint64_t>(blocks) << 32)
           | (static_cast<std::uint64_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(before))) << 16)
           | static_cast<std::uint16_t>(index + 1);
}

int requestedIndex(std::uint64_t r)
{
    return static_cast<int>(static_cast<std::uint16_t>(r)) - 1;
}

int requestedBefore(std::uint64_t r)
{
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(r >> 16));
}

std::uint32_t requestedAtBlock(std::uint64_t r)
{
    return static_cast<std::uint32_t>(r >> 32);
}
} // namespace

PendingProgram::PendingProgram(std::recursive_mutex& changeLock, const std::atomic<std::uint32_t>& blocks,
                               std::function<void()> whenDue)
    : lock(changeLock), blockCount(blocks), due(std::move(whenDue))
{
}

PendingProgram::~PendingProgram()
{
    stop();
}

void PendingProgram::watch()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    watching = true;
    pollAsNeeded();
}

void PendingProgram::request(int program, int programNow)
{
    std::uint64_t old = requested.load();
    for (;;)
    {
        const int before = requestedIndex(old) >= 0 ? requestedBefore(old) : programNow;
        if (requested.compare_exchange_weak(old, encodeRequest(program, before, blockCount.load())))
            return;
    }
}

void PendingProgram::takeRequest()
{
    const std::uint64_t r = requested.exchange(0);
    if (requestedIndex(r) < 0)
        return;
    if (index < 0)
        programBefore = requestedBefore(r);
    index = requestedIndex(r);
    sinceBlock = requestedAtBlock(r);
    sinceMs = juce::Time::getMillisecondCounter();
    pollAsNeeded();
}

int PendingProgram::cancel()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    takeRequest();
    const int before = index >= 0 ? programBefore : -1;
    index = -1;
    urgent = false;
    taken.notify_all();
    pollAsNeeded();
    return before;
}

int PendingProgram::takeIfDue()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    takeRequest();
    if (index < 0)
    {
        pollAsNeeded();
        return -1;
    }
    const bool audioRan = blockCount.load() != sinceBlock;
    const bool waitedLongEnough = juce::Time::getMillisecondCounter() - sinceMs >= kTimeoutMs;
    if (!urgent && !audioRan && !waitedLongEnough)
        return -1;
    return take();
}

int PendingProgram::take()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    takeRequest();
    const int program = index;
    index = -1;
    urgent = false;
    taken.notify_all();
    pollAsNeeded();
    return program;
}

int PendingProgram::waiting() const
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (const int asked = requestedIndex(requested.load()); asked >= 0)
        return asked;
    return index;
}

bool PendingProgram::handOver(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::recursive_mutex> guard(lock);
    takeRequest();
    if (index < 0)
        return true;
    urgent = true;
    startTimer(1);
    // due takes the program and applies it under the lock; the wait returns
    // with the lock once more, so only after the program has been applied.
    const bool applied = taken.wait_for(guard, timeout, [this] { return index < 0; });
    urgent = false;
    return applied;
}

void PendingProgram::wake()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    startTimer(kPollMs);
}

void PendingProgram::stop()
{
    // A callback already running holds the lock until it is done; the timer
    // is only ever started and stopped under the lock.
    const std::lock_guard<std::recursive_mutex> guard(lock);
    watching = false;
    cancel(); // and with nothing waiting and nothing to watch, the timer stops
}

void PendingProgram::pollAsNeeded()
{
    if (urgent)
        return;
    const int interval = index >= 0 ? kPollMs : (watching ? kWatchMs : 0);
    if (interval == 0)
        stopTimer();
    else if (getTimerInterval() != interval)
        startTimer(interval);
}

void PendingProgram::timerCallback()
{
    due();
}

} // namespace kvproc
