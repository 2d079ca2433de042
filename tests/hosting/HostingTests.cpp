// Loads the VST3 and LV2 bundles from the build tree through JUCE's plug-in
// hosting, the way a DAW does, and drives them only through the host-side API:
// MIDI in and audio out, the parameter list, and the state block.

#include "model/Catalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr double kSampleRate = 48000.0;
constexpr int kBlockSize = 512;

enum class Format { vst3, lv2 };

std::string formatName(const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

void PrintTo(Format f, std::ostream* os)
{
    *os << (f == Format::vst3 ? "VST3" : "LV2");
}

// Korvane's parameters by name, built from the catalogue rather than from the
// plug-in (instrument label and parameter label for every instrument
// parameter, the bus parameters, the export switch), each with the number of
// normalised positions it can hold: 0 for a continuous one, whole steps for
// the bursts and the switch, and for the bus parameters, whose interval is
// 0.001, the multiples of 0.002 (on that interval's grid for all their ranges).
std::map<juce::String, int> korvaneParameters()
{
    std::map<juce::String, int> positions;
    for (const auto& inst : kv::kitDefs())
        for (const auto& p : inst.params)
            positions[juce::String(inst.label) + " " + p.label] =
                std::string(p.id) == "bursts" ? static_cast<int>(p.max - p.min) + 1 : 0;
    for (const auto& bus : kv::busDefs())
        positions[bus.label] = 501;
    positions["Normalize Export"] = 2;
    return positions;
}

// A normalised value for parameter number i that the plug-in holds exactly:
// spread over the range by the golden ratio, then put on the parameter's grid.
float legalValue(int positions, size_t i, double offset)
{
    const double x = std::fmod(offset + 0.6180339887 * static_cast<double>(i), 1.0);
    if (positions < 2)
        return static_cast<float>(x);
    return static_cast<float>(std::round(x * (positions - 1)) / (positions - 1));
}

class HostedKorvane : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        if (GetParam() == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile(found, KORVANE_VST3_BUNDLE);
        }
        else
        {
            // LV2 plug-ins are found by URI among the bundles the format has
            // loaded; load the folder that holds the build tree's bundle first.
            format = std::make_unique<juce::LV2PluginFormat>();
            const auto folder = juce::File(KORVANE_LV2_BUNDLE).getParentDirectory();
            format->searchPathsForPlugins(juce::FileSearchPath(folder.getFullPathName()), false, false);
            format->findAllTypesForFile(found, KORVANE_LV2_URI);
        }
        ASSERT_EQ(found.size(), 1) << "Korvane not found by the " << format->getName();
        description = *found[0];

        juce::String error;
        plugin = format->createInstanceFromDescription(*found[0], kSampleRate, kBlockSize, error);
        ASSERT_NE(plugin, nullptr) << error;

        plugin->prepareToPlay(kSampleRate, kBlockSize);
        buffer.setSize(juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                       kBlockSize);
    }

    void TearDown() override
    {
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // Processes one block with the given MIDI; returns the output's peak, or
    // infinity when any output sample is not finite.
    float processBlock(juce::MidiBuffer midi = {})
    {
        buffer.clear();
        plugin->processBlock(buffer, midi);
        float peak = 0.0f;
        for (int ch = 0; ch < plugin->getTotalNumOutputChannels(); ++ch)
            for (int s = 0; s < buffer.getNumSamples(); ++s)
            {
                const float x = buffer.getSample(ch, s);
                if (! std::isfinite(x))
                    return std::numeric_limits<float>::infinity();
                peak = std::max(peak, std::abs(x));
            }
        return peak;
    }

    // Korvane's own parameters as the host lists them.
    std::vector<juce::AudioProcessorParameter*> hostedKorvaneParameters() const
    {
        const auto known = korvaneParameters();
        std::vector<juce::AudioProcessorParameter*> result;
        for (auto* p : plugin->getParameters())
            if (known.count(p->getName(1024)) != 0)
                result.push_back(p);
        return result;
    }

    static std::vector<float> valuesOf(const std::vector<juce::AudioProcessorParameter*>& params)
    {
        std::vector<float> values;
        for (auto* p : params)
            values.push_back(p->getValue());
        return values;
    }

    std::unique_ptr<juce::AudioPluginFormat> format; // outlives the instance it made
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioBuffer<float> buffer;
};

TEST_P(HostedKorvane, IsAnInstrumentWithMidiInAndStereoOut)
{
    EXPECT_EQ(description.name, "Korvane");
    EXPECT_TRUE(description.isInstrument);
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 0);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
}

TEST_P(HostedKorvane, PlaysTheSnareOnNote38)
{
    EXPECT_LE(processBlock(), 1.0e-6f) << "sound before any note";

    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(100)), 0);
    float peak = processBlock(midi);
    for (int block = 0; block < 10; ++block) // about 0.1 s of the hit
        peak = std::max(peak, processBlock());

    EXPECT_GT(peak, 0.01f);
    EXPECT_LE(peak, 1.0f); // the master bus ends in a soft clip
}

TEST_P(HostedKorvane, ListsKorvanesParametersAndOnlyTheWrappersExtras)
{
    const auto known = korvaneParameters();
    ASSERT_EQ(known.size(), 103u);

    std::set<juce::String> seen;
    std::vector<juce::String> extras;
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName(1024);
        if (known.count(name) != 0)
            EXPECT_TRUE(seen.insert(name).second) << "listed twice: " << name;
        else
            extras.push_back(name);
    }
    EXPECT_EQ(seen.size(), 103u);

    // Korvane has no bypass parameter, so both wrappers offer one of their own
    // (VST3: a bypass parameter; LV2: an lv2:enabled port, which the host
    // shows as "Bypass"); the VST3 wrapper adds a selector for the factory
    // kits too.
    const std::vector<juce::String> wrapperExtras =
        GetParam() == Format::vst3 ? std::vector<juce::String> { "Bypass", "Program" }
                                   : std::vector<juce::String> { "Bypass" };
    EXPECT_EQ(extras, wrapperExtras);
}

TEST_P(HostedKorvane, StateRoundTripsThroughTheHost)
{
    const auto known = korvaneParameters();
    const auto params = hostedKorvaneParameters();
    ASSERT_EQ(params.size(), 103u);
    const auto positions = [&](size_t i) { return known.at(params[i]->getName(1024)); };

    // Move every parameter off its default, so a restore that only reset the
    // defaults would show. The plug-in takes host changes with the next block.
    for (size_t i = 0; i < params.size(); ++i)
        params[i]->setValue(legalValue(positions(i), i, 0.2));
    processBlock();
    const auto saved = valuesOf(params);

    juce::MemoryBlock state;
    plugin->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    for (size_t i = 0; i < params.size(); ++i)
        params[i]->setValue(legalValue(positions(i), i, 0.7));
    processBlock();
    ASSERT_NE(valuesOf(params), saved);

    plugin->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    processBlock();

    const auto restored = valuesOf(params);
    for (size_t i = 0; i < params.size(); ++i)
        EXPECT_NEAR(restored[i], saved[i], 1.0e-4f) << params[i]->getName(1024);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostedKorvane, ::testing::Values(Format::vst3, Format::lv2), formatName);

} // namespace

int main(int argc, char** argv)
{
    // Plug-in hosting needs a message manager; nothing here opens a window.
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
