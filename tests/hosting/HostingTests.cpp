// Loads the VST3 and LV2 bundles from the build tree through JUCE's plug-in
// hosting, the way a DAW does, and drives them only through the host-side API:
// MIDI in and audio out, the parameter list, and the state block.

#include "model/Catalogue.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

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
#include <thread>
#include <vector>

namespace juce
{
// JUCE's own message pump step (juce_MessageManager.cpp): the tests deliver
// the host's messages themselves, without a running loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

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

// One Korvane instance loaded from the build tree through JUCE's hosting of
// the format, prepared at kSampleRate in blocks of kBlockSize.
class HostedPlugin : public ::testing::Test
{
protected:
    void load(Format which)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        if (which == Format::vst3)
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

        prepare();
    }

    // Prepares the plug-in (again), as a host does after a change of layout,
    // with a buffer for every channel of the layout.
    void prepare()
    {
        if (prepared)
            plugin->releaseResources();
        plugin->prepareToPlay(kSampleRate, kBlockSize);
        prepared = true;
        buffer.setSize(juce::jmax(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()),
                       kBlockSize);
    }

    void TearDown() override
    {
        if (plugin != nullptr && prepared)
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

    // Plays one note and returns the peak of every output channel over the
    // next blocks (about 0.1 s); every sample must be finite.
    std::vector<float> channelPeaksAfter(int note)
    {
        std::vector<float> peaks(static_cast<size_t>(plugin->getTotalNumOutputChannels()), 0.0f);
        for (int block = 0; block < 10; ++block)
        {
            juce::MidiBuffer midi;
            if (block == 0)
                midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(110)), 0);
            EXPECT_TRUE(std::isfinite(processBlock(midi)));
            for (size_t ch = 0; ch < peaks.size(); ++ch)
                peaks[ch] = std::max(peaks[ch], buffer.getMagnitude(static_cast<int>(ch), 0, kBlockSize));
        }
        return peaks;
    }

    // The peak of one output bus, from channelPeaksAfter's result.
    float busPeak(const std::vector<float>& peaks, int bus) const
    {
        float peak = 0.0f;
        const int channels = plugin->getChannelCountOfBus(false, bus);
        for (int ch = 0; ch < channels; ++ch)
            peak = std::max(peak, peaks.at(static_cast<size_t>(plugin->getChannelIndexInProcessBlockBuffer(false, bus, ch))));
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

    juce::AudioProcessorParameter* hostedParameter(const juce::String& name) const
    {
        for (auto* p : plugin->getParameters())
            if (p->getName(1024) == name)
                return p;
        return nullptr;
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
    bool prepared = false;
};

class HostedKorvane : public HostedPlugin, public ::testing::WithParamInterface<Format>
{
protected:
    void SetUp() override { load(GetParam()); }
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

// ---- the instrument outputs --------------------------------------------------

// The VST3 build: beside the main output, one stereo output per instrument,
// named after it and disabled until the host enables it. The room sends are
// set to 0 through the host, so the shared room, which stays on the main
// output, is silent and the main output carries only the instruments left in it.
class HostedVst3Outputs : public HostedPlugin
{
protected:
    void SetUp() override
    {
        load(Format::vst3);
        if (HasFatalFailure())
            return;
        for (const auto& inst : kv::kitDefs())
        {
            auto* send = hostedParameter(juce::String(inst.label) + " Room");
            ASSERT_NE(send, nullptr) << inst.label << " Room";
            send->setValue(0.0f);
        }
        // The plug-in takes host changes with the next block and glides its
        // sends there in a few milliseconds; after these blocks they are at 0.
        for (int block = 0; block < 4; ++block)
            processBlock();
    }

    // Every instrument output stereo (enabled) or disabled, then prepared again.
    bool setInstrumentOutputs(bool enabled)
    {
        plugin->releaseResources();
        prepared = false;
        auto layout = plugin->getBusesLayout();
        for (int b = 1; b < layout.outputBuses.size(); ++b)
            layout.outputBuses.getReference(b) =
                enabled ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled();
        const bool applied = plugin->setBusesLayout(layout);
        prepare();
        return applied;
    }
};

TEST_F(HostedVst3Outputs, OffersAStereoOutputPerInstrumentDisabledByDefault)
{
    const auto& insts = kv::kitDefs();
    ASSERT_EQ(plugin->getBusCount(false), 1 + static_cast<int>(insts.size()));
    EXPECT_TRUE(plugin->getBus(false, 0)->isEnabled());
    EXPECT_EQ(plugin->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());
    for (size_t k = 0; k < insts.size(); ++k)
    {
        const auto* bus = plugin->getBus(false, static_cast<int>(k) + 1);
        EXPECT_EQ(bus->getName(), juce::String(insts[k].label));
        EXPECT_FALSE(bus->isEnabled()) << insts[k].label;
        EXPECT_EQ(bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << insts[k].label;
    }

    ASSERT_TRUE(setInstrumentOutputs(true));
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2 * (1 + static_cast<int>(insts.size())));
    ASSERT_TRUE(setInstrumentOutputs(false));
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);
}

TEST_F(HostedVst3Outputs, EachInstrumentPlaysOnItsOwnOutputOnceEnabled)
{
    ASSERT_TRUE(setInstrumentOutputs(true));
    const auto& insts = kv::kitDefs();
    for (size_t k = 0; k < insts.size(); ++k)
    {
        SCOPED_TRACE(insts[k].label);
        prepare(); // a fresh kit, so nothing of the previous instrument rings on
        const auto peaks = channelPeaksAfter(insts[k].note);
        for (int b = 0; b < plugin->getBusCount(false); ++b)
        {
            SCOPED_TRACE(plugin->getBus(false, b)->getName());
            if (b == static_cast<int>(k) + 1)
            {
                EXPECT_GT(busPeak(peaks, b), 0.01f);
            }
            else
            {
                EXPECT_EQ(busPeak(peaks, b), 0.0f);
            }
        }
    }
}

TEST_F(HostedVst3Outputs, WithTheOutputsDisabledTheMainOutputPlaysEveryInstrument)
{
    ASSERT_TRUE(setInstrumentOutputs(true));
    ASSERT_TRUE(setInstrumentOutputs(false));
    for (const auto& inst : kv::kitDefs())
    {
        SCOPED_TRACE(inst.label);
        prepare();
        const auto peaks = channelPeaksAfter(inst.note);
        ASSERT_EQ(peaks.size(), 2u);
        EXPECT_GT(busPeak(peaks, 0), 0.01f);
        EXPECT_LE(busPeak(peaks, 0), 1.0f);
    }
}

// ---- programs through the VST3 "Program" parameter ----------------------------

// The normalised value of every Korvane parameter in factory kit `program`,
// by the parameter's name, converted as the plug-in's parameters convert.
std::map<juce::String, float> kitValues(int program)
{
    const auto values = kv::presetHostValues(kv::kitPresets().at(static_cast<size_t>(program)));
    std::map<juce::String, float> byName;
    const auto& insts = kv::kitDefs();
    for (size_t k = 0; k < insts.size(); ++k)
        for (size_t i = 0; i < insts[k].params.size(); ++i)
            byName[juce::String(insts[k].label) + " " + insts[k].params[i].label] =
                kv::toNormalised(insts[k].params[i], values[k * kv::kSlotsPerInst + i]);
    for (const auto& bus : kv::busDefs())
        byName[bus.label] = kv::toNormalised(bus, values[static_cast<size_t>(bus.index)]);
    return byName;
}

class HostedVst3Programs : public HostedPlugin
{
protected:
    void SetUp() override { load(Format::vst3); }

    // The host's view of the parameters the kit sets that differs from it.
    std::vector<juce::String> differences(const std::map<juce::String, float>& kit) const
    {
        std::vector<juce::String> wrong;
        for (auto* p : plugin->getParameters())
        {
            const auto it = kit.find(p->getName(1024));
            if (it != kit.end() && std::abs(p->getValue() - it->second) > 1.0e-5f)
                wrong.push_back(it->first + " " + juce::String(p->getValue()) + " instead of "
                                + juce::String(it->second));
        }
        return wrong;
    }

    // Plays blocks and delivers the host's messages, as a host's loops do,
    // until the host sees the kit or two seconds have passed; returns what it
    // still sees wrong.
    std::vector<juce::String> waitUntilTheHostSees(const std::map<juce::String, float>& kit)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        for (;;)
        {
            processBlock();
            for (int i = 0; i < 100 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
            auto wrong = differences(kit);
            if (wrong.empty() || juce::Time::getMillisecondCounter() > deadline)
                return wrong;
            juce::Thread::sleep(5);
        }
    }

    static std::string describe(const std::vector<juce::String>& wrong)
    {
        juce::String text(static_cast<int>(wrong.size()));
        text << " parameters differ";
        for (size_t i = 0; i < wrong.size() && i < 5; ++i)
            text << "; " << wrong[i];
        return text.toStdString();
    }
};

// A host or a validator moves the "Program" parameter, from its message
// thread or its own, and may save the state at once. Every parameter the kit
// moves must reach the host's view of the parameters, whichever way the
// change travels, and a save and restore must give back what the host saw.
TEST_F(HostedVst3Programs, EveryParameterAProgramMovesReachesTheHost)
{
    auto* program = hostedParameter("Program");
    ASSERT_NE(program, nullptr);
    const int kits = static_cast<int>(kv::kitPresets().size());
    const auto positionOf = [&](int kit) { return static_cast<float>(kit) / static_cast<float>(kits - 1); };

    struct Case
    {
        const char* name;
        int kit;
        bool fromAnotherThread;
        bool saveAtOnce;
    };
    const Case cases[] = {
        { "from the host's message thread", 2, false, false },
        { "from another thread", 5, true, false },
        { "saved at once", 1, false, true },
        { "from another thread, saved at once", 8, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto kit = kitValues(c.kit);
        if (c.fromAnotherThread)
        {
            std::thread validator([&] { program->setValue(positionOf(c.kit)); });
            validator.join();
        }
        else
        {
            program->setValue(positionOf(c.kit));
        }
        juce::MemoryBlock saved;
        if (c.saveAtOnce)
            plugin->getStateInformation(saved);

        const auto wrong = waitUntilTheHostSees(kit);
        EXPECT_TRUE(wrong.empty()) << describe(wrong);

        // Saved and restored: the host still sees the kit.
        if (!c.saveAtOnce)
            plugin->getStateInformation(saved);
        for (auto* p : hostedKorvaneParameters())
            p->setValue(0.5f);
        processBlock();
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const auto restored = waitUntilTheHostSees(kit);
        EXPECT_TRUE(restored.empty()) << "after save and restore: " << describe(restored);
    }
}

// A host, or a validator, that saves right after a program change, with no
// audio block and no message delivered in between, holds the state the
// program made and must see the same values the state holds: restoring that
// state at once then changes nothing it sees. Whichever thread the host moved
// the "Program" parameter from (a host's own thread holds its change back
// until it flushes it to the plug-in, which it does before it saves).
TEST_F(HostedVst3Programs, AHostThatSavesRightAfterAProgramChangeSeesWhatItSaved)
{
    auto* program = hostedParameter("Program");
    ASSERT_NE(program, nullptr);
    const int kits = static_cast<int>(kv::kitPresets().size());
    const auto known = korvaneParameters();
    const auto params = hostedKorvaneParameters();
    ASSERT_EQ(params.size(), 103u);

    struct Case
    {
        const char* name;
        int kit;
        bool fromAnotherThread;
    };
    const Case cases[] = {
        { "from the host's message thread", 2, false },
        { "from another thread", 7, true },
        { "back to Default, from another thread", 0, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float position = static_cast<float>(c.kit) / static_cast<float>(kits - 1);
        if (c.fromAnotherThread)
        {
            std::thread host([&] { program->setValue(position); });
            host.join();
        }
        else
        {
            program->setValue(position);
        }

        juce::MemoryBlock saved;
        plugin->getStateInformation(saved);
        const auto seen = valuesOf(params);
        const auto wrong = differences(kitValues(c.kit));
        EXPECT_TRUE(wrong.empty()) << "when the host has the state: " << describe(wrong);

        // Every parameter elsewhere, then the state back, still without audio.
        for (size_t i = 0; i < params.size(); ++i)
            params[i]->setValue(legalValue(known.at(params[i]->getName(1024)), i, 0.45));
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        std::vector<juce::String> moved;
        for (size_t i = 0; i < params.size(); ++i)
            if (std::abs(params[i]->getValue() - seen[i]) > 1.0e-6f)
                moved.push_back(params[i]->getName(1024) + " " + juce::String(params[i]->getValue())
                                + " instead of " + juce::String(seen[i]));
        EXPECT_TRUE(moved.empty()) << "after the restore: " << describe(moved);
    }
}

// The export switch reads back as exactly off or on, whatever number a host
// wrote into it: a host that wrote 0.73 and restores a state holding "on"
// reads 1, the value the state holds, even though the restore found the
// switch on already.
TEST_F(HostedVst3Programs, TheExportSwitchReadsBackWhatTheStateHolds)
{
    auto* normalize = hostedParameter("Normalize Export");
    ASSERT_NE(normalize, nullptr);
    struct Case
    {
        float stored;
        float written;
    };
    for (const auto& c : { Case { 1.0f, 0.73f }, Case { 0.0f, 0.27f }, Case { 1.0f, 0.27f }, Case { 0.0f, 0.73f } })
    {
        SCOPED_TRACE(juce::String(c.stored) + " stored, " + juce::String(c.written) + " written");
        normalize->setValue(c.stored);
        juce::MemoryBlock saved;
        plugin->getStateInformation(saved);

        normalize->setValue(c.written);
        plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_EQ(normalize->getValue(), c.stored);
    }
}

// The LV2 bundle tells hosts the plug-in's version where they look for it:
// beside its declaration in manifest.ttl (lilv reads only the manifests while
// it discovers plug-ins) and in dsp.ttl, the same in both. LV2 has no major
// version and counts a minor version of 0, or an odd minor or micro version,
// as a development build, so the project's MAJOR.MINOR.PATCH is written as
// minor 2 * (100 * MAJOR + MINOR) and micro 2 * PATCH (app/Lv2Metadata.cmake).
TEST(Lv2Bundle, DeclaresTheProjectsVersionInBothDescriptions)
{
    const auto parts = juce::StringArray::fromTokens(KORVANE_VERSION, ".", "");
    ASSERT_EQ(parts.size(), 3);
    const int minor = 2 * (100 * parts[0].getIntValue() + parts[1].getIntValue());
    const int micro = 2 * parts[2].getIntValue();
    ASSERT_TRUE(minor > 0 && minor % 2 == 0 && micro % 2 == 0);

    for (const char* name : { "manifest.ttl", "dsp.ttl" })
    {
        SCOPED_TRACE(name);
        const auto ttl = juce::File(KORVANE_LV2_BUNDLE).getChildFile(name).loadFileAsString();
        // The plug-in's own description: from its URI to the end of that statement.
        const auto declared = ttl.fromFirstOccurrenceOf("<" KORVANE_LV2_URI ">", false, false)
                                  .upToFirstOccurrenceOf(" .\n", false, false);
        ASSERT_TRUE(declared.contains("lv2:Plugin") || declared.contains("lv2:InstrumentPlugin")) << declared;
        EXPECT_TRUE(declared.contains("lv2:minorVersion " + juce::String(minor) + " ;")) << declared;
        EXPECT_TRUE(declared.contains("lv2:microVersion " + juce::String(micro) + " ;")) << declared;
        EXPECT_EQ(ttl.indexOf("lv2:minorVersion"), ttl.lastIndexOf("lv2:minorVersion")) << "stated once";
    }
}

// The LV2 build keeps the main output only: JUCE's LV2 wrapper enables every
// bus a plug-in has, whether or not the host connects its ports, which would
// take each instrument out of the main mix for good.
class HostedLv2 : public HostedPlugin
{
protected:
    void SetUp() override { load(Format::lv2); }
};

TEST_F(HostedLv2, HasTwoAudioOutputsAndPlaysEveryInstrumentOnThem)
{
    // What the bundle tells LV2 hosts: exactly two audio ports, both outputs.
    juce::String ttl;
    for (const auto& f : juce::File(KORVANE_LV2_BUNDLE).findChildFiles(juce::File::findFiles, false, "*.ttl"))
        ttl += f.loadFileAsString();
    ASSERT_TRUE(ttl.contains("lv2:Plugin"));
    const auto count = [&](const juce::String& text) {
        int n = 0;
        for (int at = ttl.indexOf(text); at >= 0; at = ttl.indexOf(at + 1, text))
            ++n;
        return n;
    };
    EXPECT_EQ(count("lv2:AudioPort"), 2);
    EXPECT_EQ(count("lv2:OutputPort , lv2:AudioPort"), 2);

    // What the host makes of it, and the sound on both sides.
    ASSERT_EQ(plugin->getBusCount(false), 1);
    ASSERT_EQ(plugin->getTotalNumOutputChannels(), 2);
    for (const auto& inst : kv::kitDefs())
    {
        SCOPED_TRACE(inst.label);
        prepare();
        const auto peaks = channelPeaksAfter(inst.note);
        EXPECT_GT(peaks.at(0), 0.01f);
        EXPECT_GT(peaks.at(1), 0.01f);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Plug-in hosting needs a message manager; nothing here opens a window.
    juce::ScopedJuceInitialiser_GUI juceInit;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
