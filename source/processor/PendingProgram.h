#pragma once
// A host's program change that waits. JUCE's VST3 wrapper reports parameter
// changes made off its message thread to the host only at the next process
// call, with the values they had when they were made. Ardour, reopening a
// session, re-applies the kit it remembers from its own thread and then
// restores the saved state; the kit's values reported afterwards would then
// replace the restored sound. So such a program change waits until audio has
// run (or a quarter of a second has passed), and a restore, or any change of
// the producer's own, that comes first cancels it.
//
// Threads: defer, cancel, take and waiting from any thread but the audio
// thread, each under the lock it is given (the sound's change lock), so that
// a waiting program and the changes that cancel it are ordered. The timer
// calls due on the message thread.

#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>
#include <mutex>

namespace kvproc
{

class PendingProgram : private juce::Timer
{
public:
    // due is called on the message thread every few milliseconds while a
    // program waits; it calls takeIfDue and applies what it returns.
    PendingProgram(std::recursive_mutex& lock, std::function<void()> due);
    ~PendingProgram() override;

    // Program index waits from now on; blocksNow is the processor's count of
    // audio blocks so far, programNow the program before (kept from the first
    // of several changes that wait in turn).
    void defer(int index, std::uint32_t blocksNow, int programNow);
    // The waiting program stops waiting without being applied. Returns the
    // program from before it was deferred, or -1 when none was waiting.
    int cancel();
    // The waiting program, which stops waiting, once audio has run since it
    // was deferred or it has waited long enough; -1 otherwise.
    int takeIfDue(std::uint32_t blocksNow);
    // The waiting program, which stops waiting, at once; -1 when none waits.
    int take();
    // The waiting program, or -1.
    int waiting() const;
    // due runs soon on the message thread even when no program waits (the
    // processor tells the host there of a program change made elsewhere).
    void wake();
    // No program waits or will be applied after this returns (for destruction).
    void stop();

private:
    void timerCallback() override;

    std::recursive_mutex& lock;
    std::function<void()> due;
    int index = -1;
    int programBefore = -1;
    std::uint32_t sinceBlock = 0;
    juce::uint32 sinceMs = 0;
};

} // namespace kvproc
