#pragma once
// A host's program change that waits. JUCE's VST3 wrapper reports parameter
// changes made off its message thread to the host only at the next process
// call, with the values they had when they were made. Ardour, reopening a
// session, re-applies the kit it remembers from its own thread and then
// restores the saved state; the kit's values reported afterwards would then
// replace the restored sound. So such a program change waits until audio has
// run (or a quarter of a second has passed), and a restore, or any change of
// the producer's own, that comes first cancels it. It is then applied on the
// message thread, where the wrapper tells the host of every parameter it
// moves as it moves it.
//
// On Linux the wrapper's message thread is a thread of its own until a host
// shows the editor, so every call a host makes comes from "another thread".
//
// Threads: request from any thread, the audio thread included: it only stores
// an atomic. The rest from any thread but the audio thread, each under the
// lock it is given (the sound's change lock), so that a waiting program and
// the changes that cancel it are ordered. The timer calls due on the message
// thread.

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kvproc
{

class PendingProgram : private juce::Timer
{
public:
    // due is called on the message thread every few milliseconds while a
    // program waits, and now and then while watching; it calls takeIfDue and
    // applies what it returns. blocks counts the processor's audio blocks.
    PendingProgram(std::recursive_mutex& lock, const std::atomic<std::uint32_t>& blocks, std::function<void()> due);
    ~PendingProgram() override;

    // From now on the timer runs all the time, so that a request made where no
    // timer may be started (the audio thread) is found.
    void watch();

    // Program index (a factory kit's) is asked for; programNow is the program
    // before (kept from the first of several requests that wait in turn).
    // Any thread: lock-free, no allocation.
    void request(int index, int programNow);

    // The waiting program stops waiting without being applied. Returns the
    // program from before it was asked for, or -1 when none was waiting.
    int cancel();
    // The waiting program, which stops waiting, once audio has run since it
    // was asked for, it has waited long enough, or handOver asks for it; -1
    // otherwise.
    int takeIfDue();
    // The waiting program, which stops waiting, at once; -1 when none waits.
    int take();
    // The waiting program, or -1.
    int waiting() const;
    // Has due take the waiting program at once and waits, for at most
    // timeout, until it has been applied. True when it was (or none waited).
    // Not while holding the lock, and never on the message thread.
    bool handOver(std::chrono::milliseconds timeout);
    // due runs soon on the message thread even when no program waits (the
    // processor tells the host there of a program change made elsewhere).
    void wake();
    // No program waits or will be applied after this returns (for destruction).
    void stop();

private:
    void timerCallback() override;
    // Under the lock: a request becomes the waiting program.
    void takeRequest();
    // Under the lock: the timer polls fast while a program waits, slowly
    // while watching, and not at all otherwise.
    void pollAsNeeded();

    std::recursive_mutex& lock;
    const std::atomic<std::uint32_t>& blockCount;
    std::function<void()> due;
    // A request not yet taken (see encodeRequest): the program asked for, the
    // program before it and the block count at the time, in one word.
    std::atomic<std::uint64_t> requested { 0 };
    // Guarded by lock.
    std::condition_variable_any taken;
    int index = -1;
    int programBefore = -1;
    std::uint32_t sinceBlock = 0;
    juce::uint32 sinceMs = 0;
    bool urgent = false;
    bool watching = false;
};

} // namespace kvproc
