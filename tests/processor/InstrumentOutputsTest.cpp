// The six instrument outputs: disabled until a host enables them; an enabled
// one carries its instrument's channel, dry of the master bus, instead of the
// main mix.

#include "ProcessorTestUtils.h"

#include "model/NoteMap.h"

using namespace kvtest;

namespace
{

// Names in bus order after the main output: bus k + 1 carries instrument k.
constexpr const char* kBusNames[] = { "Kick", "Snare", "Clap", "Tom", "Closed Hat", "Open Hat" };
// The MIDI note each instrument answers to, indexed like kBusNames.
constexpr int kNotes[] = { 36, 38, 39, 45, 42, 46 };

// Peak of a stereo pair: the larger magnitude of firstChannel and the channel after it, over the
// first samples.
float peakOf(const juce::AudioBuffer<float>& b, int firstChannel, int samples)
{
    return std::max(b.getMagnitude(firstChannel, 0, samples), b.getMagnitude(firstChannel + 1, 0, samples));
}

TEST(InstrumentOutputs, SixStereoBusesNamedAfterTheInstrumentsAndDisabledByDefault)
{
    KorvaneProcessor proc;
    // One main output plus one bus per instrument makes seven buses.
    ASSERT_EQ(proc.getBusCount(false), 7);
    EXPECT_EQ(proc.getBus(false, 0)->getName(), "Output");
    EXPECT_TRUE(proc.getBus(false, 0)->isEnabled());
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto* bus = proc.getBus(false, k + 1);
        EXPECT_EQ(bus->getName(), kBusNames[k]);
        EXPECT_FALSE(bus->isEnabled()) << kBusNames[k];
        EXPECT_EQ(bus->getDefaultLayout(), juce::AudioChannelSet::stereo()) << kBusNames[k];
    }
    // Disabled buses add no channels, so only the main pair counts.
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 2);
}

TEST(InstrumentOutputs, LayoutsWithInstrumentBusesDisabledOrStereo)
{
    KorvaneProcessor proc;
    struct Case
    {
        const char* name;
        juce::AudioChannelSet main;
        juce::AudioChannelSet extra;
        bool accepted;
    };
    const Case cases[] = {
        { "stereo main, stereo outputs", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "mono main, stereo outputs", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
        { "stereo main, outputs off", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), true },
        { "mono outputs", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { "5.1 outputs", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), false },
        { "main off", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.main);
        for (int k = 0; k < kv::kNumInsts; ++k)
            layout.outputBuses.add(k % 2 == 0 ? c.extra : juce::AudioChannelSet::disabled());
        EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.accepted) << c.name;
    }
}

// With every instrument output enabled and no room sends, each hit sounds on
// its own output only: the main output stays silent.
TEST(InstrumentOutputs, EachInstrumentPlaysOnItsOwnOutputOnly)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        SCOPED_TRACE(kBusNames[k]);
        KorvaneProcessor proc;
        for (int i = 0; i < kv::kNumInsts; ++i)
            setPlain(proc, kv::paramId(i, kv::kRoom), 0.0f);
        for (int b = 1; b <= kv::kNumInsts; ++b)
            ASSERT_TRUE(proc.getBus(false, b)->enable(true));
        // Fourteen channels: the main pair plus six instrument pairs.
        ASSERT_EQ(proc.getTotalNumOutputChannels(), 14);
        proc.prepareToPlay(kRate, kBlock);

        juce::AudioBuffer<float> buffer(14, kBlock);
        buffer.clear();
        // One note on MIDI channel 10 at velocity 120, at the block's first sample.
        auto midi = midiWith({ { noteOn(10, kNotes[k], 120), 0 } });
        proc.processBlock(buffer, midi);

        EXPECT_EQ(peakOf(buffer, 0, kBlock), 0.0f) << "main output";
        for (int i = 0; i < kv::kNumInsts; ++i)
        {
            // Instrument i's pair starts at channel 2 + 2i; for example, instrument 3 uses
            // channels 8 and 9.
            const float peak = peakOf(buffer, 2 + 2 * i, kBlock);
            if (i == k)
                EXPECT_GT(peak, 0.01f) << "its own output";
            else
                EXPECT_EQ(peak, 0.0f) << kBusNames[i] << " output";
        }
    }
}

// Enabling and disabling outputs between blocks goes through prepareToPlay, as
// a host does it; with every output disabled again the main output is what it
// was before any was enabled.
TEST(InstrumentOutputs, DisablingThemAgainGivesTheMainMixBack)
{
    // Each render prepares the processor itself, then plays note 38 at sample 0 and note 42 at
    // sample 200 over four blocks.
    const auto render = [](KorvaneProcessor& proc) {
        proc.prepareToPlay(kRate, kBlock);
        return runBlocks(proc, 4 * kBlock, midiWith({ { noteOn(10, 38, 110), 0 }, { noteOn(10, 42, 90), 200 } }));
    };
    KorvaneProcessor plain;
    const Stereo before = render(plain);

    KorvaneProcessor proc;
    for (int b = 1; b <= kv::kNumInsts; ++b)
        ASSERT_TRUE(proc.getBus(false, b)->enable(true));
    // Preparing with all outputs on and then turning them off before render prepares again follows
    // a host's order. The second prepare must restore the main mix.
    proc.prepareToPlay(kRate, kBlock);
    for (int b = 1; b <= kv::kNumInsts; ++b)
        ASSERT_TRUE(proc.getBus(false, b)->enable(false));
    const Stereo after = render(proc);
    // Exact equality: the routing must leave no trace in the main mix.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.right, before.right);
}

} // namespace
