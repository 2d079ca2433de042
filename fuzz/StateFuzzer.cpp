// libFuzzer target: arbitrary bytes handed to restoreState, as a host does
// with a project file. A fresh processor restores them, plays a block with
// every instrument struck and saves its state again; nothing may crash, trip a
// sanitizer, or leave a parameter or an output sample non-finite or out of
// range. A block the processor accepts passes the state file check too, its
// export format can be written, and the state it saves afterwards restores to
// the same sound and format.

#include "FuzzChecks.h"

#include "processor/UserKits.h"

#include <cmath>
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

    const bool restored = processor.restoreState(data, static_cast<int>(size));
    kvfuzz::checkParameters(processor);

    // The one state check: the file reader's part of it never refuses a
    // block the processor accepts.
    juce::String why;
    if (restored && ! kvkits::checkStateBlock(data, size, why))
        kvfuzz::fail("restored a block the state file check refuses: " + why);

    // A host's restore takes the export format too: whatever the block held,
    // the format is one the writer can write.
    if (restored)
    {
        processor.setStateInformation(data, static_cast<int>(size));
        if (const auto refused = kvexport::checkFormat(processor.exportFormat()); refused.isNotEmpty())
            kvfuzz::fail("restored an export format that cannot be written: " + refused);
    }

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

    // Whatever was restored, what is saved afterwards restores again, to the
    // same program, instrument and parameter values (to within what a host
    // parameter can hold: a plain value goes through its normalised position
    // and back, which may land a float step away).
    KorvaneProcessor reopened;
    if (! reopened.restoreState(saved.getData(), static_cast<int>(saved.getSize()), &why))
        kvfuzz::fail("its own saved state is refused: " + why);
    reopened.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    if (reopened.exportFormat() != processor.exportFormat())
        kvfuzz::fail("a saved state restores another export format");
    if (reopened.getCurrentProgram() != processor.getCurrentProgram()
        || reopened.selected.load() != processor.selected.load()
        || reopened.currentKitName() != processor.currentKitName())
        kvfuzz::fail("a saved state restores to another program, instrument or kit name");
    const auto& before = processor.getParameters();
    const auto& after = reopened.getParameters();
    for (int i = 0; i < before.size(); ++i)
        if (std::abs(before[i]->getValue() - after[i]->getValue()) > 1.0e-5f)
            kvfuzz::fail("a saved state restores " + before[i]->getName(64) + " as " + juce::String(after[i]->getValue())
                         + " instead of " + juce::String(before[i]->getValue()));
    return 0;
}
