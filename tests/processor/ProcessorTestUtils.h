#pragma once
// Small helpers shared by the processor tests: driving blocks through the
// processor, a reference kit to compare its output with, parameter access by
// id, and reading WAV files back.

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace kvtest
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct Stereo
{
    std::vector<float> left;
    std::vector<float> right;
};

// Processes one block of numSamples with the given MIDI; returns the output.
inline juce::AudioBuffer<float> runBlock(KorvaneProcessor& proc, int numSamples, juce::MidiBuffer midi = {},
                                         int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, numSamples);
    buffer.clear();
    proc.processBlock(buffer, midi);
    return buffer;
}

// Processes blocks of kBlock samples until total samples are rendered; the MIDI
// goes into the first block. Returns the concatenated stereo output.
inline Stereo runBlocks(KorvaneProcessor& proc, int total, const juce::MidiBuffer& firstMidi = {})
{
    Stereo out;
    for (int done = 0; done < total; done += kBlock)
    {
        const int n = std::min(kBlock, total - done);
        auto buffer = runBlock(proc, n, done == 0 ? firstMidi : juce::MidiBuffer());
        out.left.insert(out.left.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
        out.right.insert(out.right.end(), buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    }
    return out;
}

// Gives the processor a program number as a restored project would, through a
// state block, leaving every parameter as it is. A number outside the kit
// table restores as the nearest kit (expected names it).
inline void setProgramNumber(KorvaneProcessor& proc, int program, int expected = -1)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(xml, nullptr);
    xml->setAttribute("program", program);
    juce::MemoryBlock changed;
    juce::AudioProcessor::copyXmlToBinary(*xml, changed);
    proc.setStateInformation(changed.getData(), static_cast<int>(changed.getSize()));
    ASSERT_EQ(proc.getCurrentProgram(), expected >= 0 ? expected : program);
}

inline juce::MidiBuffer midiWith(std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer midi;
    for (const auto& [message, position] : events)
        midi.addEvent(message, position);
    return midi;
}

inline juce::MidiMessage noteOn(int channel, int note, int velocity)
{
    return juce::MidiMessage::noteOn(channel, note, static_cast<juce::uint8>(velocity));
}

// A kit set up exactly as a freshly prepared processor's kit: the same rate
// and the processor's parameter snapshot. Renders with denormals flushed, as
// the processor's audio callback does.
struct ReferenceKit
{
    kv::Kit kit;

    ReferenceKit(const kv::KitParams& params, double rate = kRate)
    {
        kit.prepare(rate);
        kit.setParams(params);
    }

    void hit(int inst, float velocity, float semitones = 0.0f)
    {
        kit.hit(static_cast<kv::Inst>(inst), velocity, semitones);
    }

    void render(Stereo& out, int numSamples)
    {
        juce::ScopedNoDenormals noDenormals;
        const size_t start = out.left.size();
        out.left.resize(start + static_cast<size_t>(numSamples));
        out.right.resize(start + static_cast<size_t>(numSamples));
        kit.process(out.left.data() + start, out.right.data() + start, numSamples);
    }
};

inline float peakOf(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::abs(s));
    return peak;
}

inline juce::RangedAudioParameter& param(KorvaneProcessor& proc, const juce::String& id)
{
    auto* p = proc.parameters.getParameter(id);
    if (p == nullptr)
    {
        ADD_FAILURE() << "no parameter " << id;
        std::abort();
    }
    return *p;
}

// Sets a parameter to a plain value through the notifying setter, as the host does.
inline void setPlain(KorvaneProcessor& proc, const juce::String& id, float value)
{
    auto& p = param(proc, id);
    p.setValueNotifyingHost(p.convertTo0to1(value));
}

inline float plain(KorvaneProcessor& proc, const juce::String& id)
{
    return proc.parameters.getRawParameterValue(id)->load();
}

inline juce::String paramIdOf(const juce::AudioProcessorParameter* p)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(p))
        return withId->paramID;
    return {};
}

// Every parameter's normalised value, in the processor's parameter order.
inline std::vector<float> normalisedValues(KorvaneProcessor& proc)
{
    std::vector<float> values;
    for (auto* p : proc.getParameters())
        values.push_back(p->getValue());
    return values;
}

inline void clearPreviewFlags(KorvaneProcessor& proc)
{
    for (auto& flag : proc.previewDirty)
        flag.store(false);
}

inline juce::MemoryBlock stateOf(KorvaneProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

struct WavContents
{
    double sampleRate = 0.0;
    unsigned bitsPerSample = 0;
    unsigned numChannels = 0;
    juce::int64 length = -1;
    Stereo samples;
};

// Reads a WAV file with the framework's reader; null when it cannot.
inline std::unique_ptr<WavContents> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;

    auto contents = std::make_unique<WavContents>();
    contents->sampleRate = reader->sampleRate;
    contents->bitsPerSample = reader->bitsPerSample;
    contents->numChannels = reader->numChannels;
    contents->length = reader->lengthInSamples;

    const int n = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), n);
    if (n > 0)
        reader->read(&buffer, 0, n, 0, true, true);
    contents->samples.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    if (reader->numChannels > 1)
        contents->samples.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    return contents;
}

} // namespace kvtest
