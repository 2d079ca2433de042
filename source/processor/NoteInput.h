#pragma once
// The MIDI the processor plays, taken from a host's buffer on the audio thread.
//
// Only note-ons and note-offs go on: they are what strikes the kit and all the
// keyboard state needs. Everything else (SysEx above all, of any length,
// controllers, pitch bend...) stops here, so it never reaches the keyboard
// state, which builds a juce::MidiMessage for every event it is given (one
// that allocates for more than 8 bytes) while holding the lock it shares with
// the message thread.
//
// The host's buffer is read with bounds checks of its own rather than with
// JUCE's iterator: JUCE 7.0.5's MidiBuffer adds an event's size and header in
// 16 bits, so an event of 65530..65535 bytes garbles every event added after
// it, and the iterator would then read past the buffer's end.
//
// Threads: take and the buffer it returns belong to the audio thread
// (processBlock). The constructor allocates everything.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

namespace kvproc
{

class NoteInput
{
public:
    // Room for this many bytes of events: the notes of a block (9 bytes
    // each) and the auditions the keyboard state adds to them.
    static constexpr std::size_t kCapacityBytes = 64 * 1024;
    // Room kept free for the keyboard state's auditions: host notes beyond
    // the rest of the capacity in one block are dropped.
    static constexpr std::size_t kAuditionRoomBytes = 16 * 1024;

    NoteInput();

    // The host's note-ons and note-offs, in order, at their sample positions.
    // Never allocates.
    juce::MidiBuffer& take(const juce::MidiBuffer& host);

private:
    juce::MidiBuffer notes;
};

} // namespace kvproc
