// libFuzzer target: arbitrary bytes handed to setStateInformation, as a host
// does with a project file. A fresh processor restores them, plays a block with
// every instrument struck and saves its state again; nothing may crash, trip a
// sanitizer, or leave a parameter or an output sample non-finite or out of range.

#include "FuzzChecks.h"

#include <cstddef>
#include <cstdint>

namespace
{
constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 256;
constexpr int kNotes[] = { 36, 38, 39, 45, 42, 46 }; // one per instrument
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Never destroyed: JUCE's own statics may be gone by the time static
    // destructors would run at exit.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juceInit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    KorvaneProcessor processor;
    processor.prepareToPlay(kSampleRate, kBlockSize);

    processor.setStateInformation(data, static_cast<int>(size));
    kvfuzz::checkParameters(processor);

    juce::AudioBuffer<float> buffer(2, kBlockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    int position = 0;
    for (int note : kNotes)
        midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(127)), position += 7);
    processor.processBlock(buffer, midi);
    kvfuzz::checkAudio(buffer);

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    if (saved.getSize() <= 9)
        kvfuzz::fail("saved state of " + juce::String(saved.getSize()) + " bytes");
    return 0;
}
