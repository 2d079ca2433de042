// The audio path: MIDI to sample-accurate hits, mono output, bus layouts,
// preview flags and the output level follower.

#include "ProcessorTestUtils.h"

using namespace kvtest;

namespace
{

// Fixture whose processor is prepared at kRate with kBlock before each test; tests without the
// fixture build their own.
struct ProcessorCore : ::testing::Test
{
    KorvaneProcessor proc;

    void SetUp() override { proc.prepareToPlay(kRate, kBlock); }
};

// Marks a case in which no instrument may sound.
constexpr int kNone = -1;

struct NoteCase
{
    const char* name;
    juce::MidiMessage message;
    int inst;        // kNone: nothing is struck
    // Pitch offset passed to the hit; among these cases only the toms use non-zero values, from -7
    // for note 41 to +8 for note 50.
    float semitones;
};

} // namespace

TEST_F(ProcessorCore, NoteMapStrikesTheMappedInstrumentOnAnyChannel)
{
    // Covers every mapped note, channels 1 to 16 and velocities 1 to 127. Also covers messages
    // that must be ignored: velocity 0, note-off, unmapped neighbours and a controller whose
    // number equals a mapped note.
    const std::vector<NoteCase> cases = {
        { "35 kick", noteOn(1, 35, 100), 0, 0.0f },
        { "36 kick", noteOn(10, 36, 127), 0, 0.0f },
        { "37 snare", noteOn(2, 37, 90), 1, 0.0f },
        { "38 snare", noteOn(16, 38, 64), 1, 0.0f },
        { "40 snare", noteOn(3, 40, 1), 1, 0.0f },
        { "39 clap", noteOn(4, 39, 100), 2, 0.0f },
        { "41 tom low", noteOn(5, 41, 100), 3, -7.0f },
        { "43 tom", noteOn(6, 43, 100), 3, -4.0f },
        { "45 tom", noteOn(7, 45, 127), 3, 0.0f },
        { "47 tom", noteOn(8, 47, 100), 3, 3.0f },
        { "48 tom", noteOn(9, 48, 100), 3, 5.0f },
        { "50 tom high", noteOn(11, 50, 100), 3, 8.0f },
        { "42 closed hat", noteOn(12, 42, 100), 4, 0.0f },
        { "44 closed hat", noteOn(13, 44, 100), 4, 0.0f },
        { "46 open hat", noteOn(14, 46, 100), 5, 0.0f },
        { "velocity 0", noteOn(10, 36, 0), kNone, 0.0f },
        { "note-off", juce::MidiMessage::noteOff(10, 36, static_cast<juce::uint8>(100)), kNone, 0.0f },
        { "unmapped 34", noteOn(10, 34, 100), kNone, 0.0f },
        { "unmapped 49", noteOn(10, 49, 100), kNone, 0.0f },
        { "unmapped 51", noteOn(10, 51, 100), kNone, 0.0f },
        { "controller", juce::MidiMessage::controllerEvent(10, 36, 100), kNone, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh processor per case keeps one case's hit from ringing into the next.
        KorvaneProcessor p;
        p.prepareToPlay(kRate, kBlock);

        // The reference is built from the processor's own parameter snapshot, so sample-exact
        // equality is expected.
        ReferenceKit ref(p.currentKitParams());
        // Velocity is scaled by 1/127, so 100 gives about 0.787. The flash must hold exactly this
        // value.
        const float velocity = c.message.getVelocity() / 127.0f;
        if (c.inst != kNone)
            ref.hit(c.inst, velocity, c.semitones);
        Stereo expected;
        ref.render(expected, 4 * kBlock);

        const Stereo out = runBlocks(p, 4 * kBlock, midiWith({ { c.message, 0 } }));
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
        for (int k = 0; k < kv::kNumInsts; ++k)
            EXPECT_EQ(p.hitFlash[static_cast<size_t>(k)].load(), k == c.inst ? velocity : 0.0f) << "instrument " << k;
        // Guards against the equality checks passing on silence for a case that should sound.
        EXPECT_EQ(peakOf(out.left) > 0.0f, c.inst != kNone);
    }
}

TEST_F(ProcessorCore, TwoHitsAtOnePositionAreTakenInBufferOrder)
{
    ReferenceKit ref(proc.currentKitParams());
    Stereo expected;
    // The reference renders 10 silent samples, then applies both hits in buffer order, then
    // renders the rest of the block.
    ref.render(expected, 10);
    ref.hit(1, 100 / 127.0f);
    ref.hit(1, 60 / 127.0f);
    ref.render(expected, kBlock - 10);

    auto out = runBlock(proc, kBlock, midiWith({ { noteOn(10, 38, 100), 10 }, { noteOn(10, 38, 60), 10 } }));
    EXPECT_EQ(std::vector<float>(out.getReadPointer(0), out.getReadPointer(0) + kBlock), expected.left);
    EXPECT_EQ(std::vector<float>(out.getReadPointer(1), out.getReadPointer(1) + kBlock), expected.right);
    // The flash holds the later event's velocity, so the two were applied in buffer order.
    EXPECT_FLOAT_EQ(proc.hitFlash[1].load(), 60 / 127.0f);
}

TEST_F(ProcessorCore, EventPastTheBlockEndSoundsFromTheNextBlock)
{
    ReferenceKit ref(proc.currentKitParams());
    Stereo expected;
    ref.render(expected, kBlock);
    ref.hit(0, 1.0f);
    ref.render(expected, kBlock);

    juce::MidiBuffer midi;
    // Position kBlock + 100 lies past the 512-sample block. The reference starts the hit at the
    // second block's first sample, while the flash already reads 1 after the first block.
    midi.addEvent(noteOn(10, 36, 127), kBlock + 100);
    const auto first = runBlock(proc, kBlock, midi);
    const auto second = runBlock(proc, kBlock);

    EXPECT_EQ(first.getMagnitude(0, kBlock), 0.0f) << "nothing sounds before the clamped position";
    EXPECT_FLOAT_EQ(proc.hitFlash[0].load(), 1.0f);
    const std::vector<float> secondLeft(second.getReadPointer(0), second.getReadPointer(0) + kBlock);
    // The second block must match the reference samples from kBlock onward.
    EXPECT_EQ(secondLeft, std::vector<float>(expected.left.begin() + kBlock, expected.left.end()));
    EXPECT_GT(peakOf(secondLeft), 0.0f);
}

TEST_F(ProcessorCore, ProcessingClearsTheMidiBuffer)
{
    juce::AudioBuffer<float> buffer(2, kBlock);
    auto midi = midiWith({ { noteOn(10, 36, 100), 3 }, { juce::MidiMessage::controllerEvent(1, 7, 90), 5 } });
    // The buffer must come back empty, the controller event included.
    proc.processBlock(buffer, midi);
    EXPECT_TRUE(midi.isEmpty());
}

TEST_F(ProcessorCore, EmptyBlockLeavesMidiQueueAndLevelAlone)
{
    runBlock(proc, kBlock, midiWith({ { noteOn(10, 36, 127), 0 } }));
    const float level = proc.outputLevel.load();
    ASSERT_GT(level, 0.0f);
    // Clearing instrument 2's flash makes the audition's effect observable later.
    proc.hitFlash[2].store(0.0f);
    proc.audition(2, 1.0f);

    juce::AudioBuffer<float> empty(2, 0);
    auto midi = midiWith({ { noteOn(10, 38, 100), 0 } });
    // A zero-sample block must leave the MIDI unread, the level undecayed and the queued audition
    // unplayed.
    proc.processBlock(empty, midi);
    EXPECT_EQ(midi.getNumEvents(), 1);
    EXPECT_EQ(proc.outputLevel.load(), level);
    EXPECT_EQ(proc.hitFlash[2].load(), 0.0f);

    runBlock(proc, kBlock);
    EXPECT_FLOAT_EQ(proc.hitFlash[2].load(), 1.0f) << "the queued audition plays in the next real block";
}

TEST(ProcessorMono, LeftIsTheKitsLeftAndBlocksLongerThanPreparedWork)
{
    KorvaneProcessor proc;
    setPlain(proc, "kick_pan", 1.0f); // hard right: the discarded channel is the loud one
    proc.prepareToPlay(kRate, 64);     // blocks below are far longer than announced

    ReferenceKit ref(proc.currentKitParams());
    ref.hit(0, 1.0f);
    Stereo expected;
    ref.render(expected, 3000);

    // Models the level follower: each sample, the previous level times 0.9995 or the louder
    // channel's absolute sample, whichever is higher. A level of 1.0 over 1000 silent samples
    // falls to about 0.606.
    float expectedLevel = 0.0f;
    for (size_t s = 0; s < expected.left.size(); ++s)
        expectedLevel = std::max(expectedLevel * 0.9995f,
                                 std::max(std::abs(expected.left[s]), std::abs(expected.right[s])));

    std::vector<float> left;
    for (int done = 0; done < 3000; done += 1000)
    {
        // A one-channel buffer, so only the left output exists, in 1000-sample blocks against a
        // 64-sample preparation.
        auto out = runBlock(proc, 1000, done == 0 ? midiWith({ { noteOn(1, 36, 127), 0 } }) : juce::MidiBuffer(), 1);
        left.insert(left.end(), out.getReadPointer(0), out.getReadPointer(0) + 1000);
    }

    // The output must equal the kit's left channel exactly, not a mix of both channels.
    EXPECT_EQ(left, expected.left);
    EXPECT_FLOAT_EQ(proc.outputLevel.load(), expectedLevel);
    EXPECT_GT(proc.outputLevel.load(), peakOf(std::vector<float>(left.end() - 1000, left.end())))
        << "the level follows the louder, discarded right channel";
}

TEST(ProcessorLayouts, OnlyMonoAndStereoOutputsAreAccepted)
{
    KorvaneProcessor proc;
    struct Case
    {
        const char* name;
        juce::AudioChannelSet output;
        bool accepted;
    };
    // Only mono and stereo outputs pass; 5.1, quad and a disabled bus are refused.
    const Case cases[] = {
        { "mono", juce::AudioChannelSet::mono(), true },
        { "stereo", juce::AudioChannelSet::stereo(), true },
        { "5.1", juce::AudioChannelSet::create5point1(), false },
        { "quadraphonic", juce::AudioChannelSet::quadraphonic(), false },
        { "disabled", juce::AudioChannelSet::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(c.output);
        EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.accepted) << c.name;

        // The layout is rebuilt each iteration, so this adds one 7.1 input to the same output; the
        // verdict must not change.
        layout.inputBuses.add(juce::AudioChannelSet::create7point1());
        EXPECT_EQ(proc.isBusesLayoutSupported(layout), c.accepted) << c.name << " with an input bus";
    }

    juce::AudioProcessor::BusesLayout noOutput;
    // A layout with no output bus at all is refused.
    EXPECT_FALSE(proc.isBusesLayoutSupported(noOutput));

    // The framework asks the same question when a host changes the layout.
    EXPECT_TRUE(proc.setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::mono()));
    // An accepted mono layout shrinks the output to one channel. The refused 5.1 below leaves it
    // at one.
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 1);
    EXPECT_FALSE(proc.setChannelLayoutOfBus(false, 0, juce::AudioChannelSet::create5point1()));
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 1);
}

TEST(ProcessorAnswers, FixedHostAnswers)
{
    KorvaneProcessor proc;
    EXPECT_EQ(proc.getName(), "Korvane");
    EXPECT_TRUE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_FALSE(proc.isMidiEffect());
    EXPECT_EQ(proc.getTailLengthSeconds(), 5.0);
    EXPECT_TRUE(proc.hasEditor());
    // A new processor has a stereo output and no input.
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(proc.getTotalNumInputChannels(), 0);
    EXPECT_EQ(proc.getBus(false, 0)->getName(), "Output");
    for (const auto& flag : proc.previewDirty)
        EXPECT_TRUE(flag.load()) << "a new processor has every preview stale";
}

TEST(ProcessorPreviews, ParameterChangeMarksItsInstrumentStale)
{
    KorvaneProcessor proc;
    struct Case
    {
        const char* id;
        std::vector<int> stale;
    };
    // An instrument parameter marks only its own instrument, roomMix and outGain mark all six, and
    // normalize marks none.
    const Case cases[] = {
        { "kick_decay", { 0 } },
        { "snare_pitchDrop", { 1 } },
        { "clap_bursts", { 2 } },
        { "tom_decay", { 3 } },
        { "chat_metal", { 4 } },
        { "ohat_spread", { 5 } },
        { "roomMix", { 0, 1, 2, 3, 4, 5 } },
        { "outGain", { 0, 1, 2, 3, 4, 5 } },
        { "normalize", {} },
    };
    for (const auto& c : cases)
    {
        // Flags are cleared first so only this change's marks are seen.
        clearPreviewFlags(proc);
        auto& p = param(proc, c.id);
        // Picks 0.9 or 0.1, whichever is farther, so the normalised value moves by at least 0.4.
        p.setValueNotifyingHost(p.getValue() < 0.5f ? 0.9f : 0.1f);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            const bool expected = std::find(c.stale.begin(), c.stale.end(), k) != c.stale.end();
            EXPECT_EQ(proc.previewDirty[static_cast<size_t>(k)].load(), expected) << c.id << ", instrument " << k;
        }
    }
}

TEST_F(ProcessorCore, OutputLevelDecaysPerSampleOnceTheOutputIsSilent)
{
    // No room return, so the output falls to exact silence after the hat.
    setPlain(proc, "roomMix", 0.0f);
    runBlock(proc, kBlock, midiWith({ { noteOn(10, 42, 127), 0 } }));
    ASSERT_GT(proc.outputLevel.load(), 0.1f);

    bool sawSilentBlock = false;
    // Waits up to 400 blocks, about 4.3 s at 48 kHz, for the first block whose left channel is
    // fully silent.
    for (int i = 0; i < 400 && !sawSilentBlock; ++i)
    {
        const float before = proc.outputLevel.load();
        const auto out = runBlock(proc, kBlock);
        if (out.getMagnitude(0, kBlock) != 0.0f)
            continue;
        sawSilentBlock = true;
        ASSERT_GT(before, 0.0f);
        // In a silent block no sample raises the level, so it falls by 0.9995 per sample:
        // 0.9995^512 is about 0.774 per block.
        EXPECT_NEAR(proc.outputLevel.load() / before, std::pow(0.9995, kBlock), 1e-4);
    }
    EXPECT_TRUE(sawSilentBlock) << "the closed hat never died away";
}

TEST(ProcessorSnapshot, HoldsLiveValuesInPlainUnits)
{
    KorvaneProcessor proc;
    setPlain(proc, "snare_pitchDrop", 12.0f);
    setPlain(proc, "glue", 0.5f);

    struct GainCase
    {
        float dB;
        double gain;
    };
    // Gain is 10^(dB/20): -24 dB gives about 0.0631 and 12 dB about 3.98.
    for (const auto& c : { GainCase { 0.0f, 1.0 }, GainCase { -24.0f, std::pow(10.0, -1.2) },
                           GainCase { 12.0f, std::pow(10.0, 0.6) } })
    {
        setPlain(proc, "outGain", c.dB);
        // The kOutLevel slot holds linear gain, not dB; the tolerance is relative, 1e-5 of the
        // gain.
        EXPECT_NEAR(proc.currentKitParams()[kv::kOutLevel], c.gain, c.gain * 1e-5) << c.dB << " dB";
    }

    const kv::KitParams p = proc.currentKitParams();
    const kv::KitParams defaults = kv::KitParams::defaults();
    // Slot 17 + 16 reads back the 12 set for snare_pitchDrop and is skipped in the default check
    // below.
    EXPECT_NEAR(p[17 + 16], 12.0f, 1e-4f);
    EXPECT_NEAR(p[kv::kGlue], 0.5f, 1e-6f);
    // These slots, in pairs 17 apart, must read zero.
    for (int i : { 49, 50, 66, 67, 83, 84, 100, 101 })
        EXPECT_EQ(p[i], 0.0f) << "unused slot " << i;
    for (int i = 0; i < kv::kNumInstSlots; ++i)
    {
        if (i != 17 + 16)
        {
            // The tolerance grows with the default's size: a default of 2.0 allows 3e-4.
            EXPECT_NEAR(p[i], defaults[i], 1e-4f * (1.0f + std::abs(defaults[i]))) << "slot " << i;
        }
    }
}
