// The real-time kit: voice alternation, stealing and choke, velocity gain and
// humanize, the random state, determinism and the process contract.

#include "AudioChecks.h"

#include "engine/Kit.h"
#include "engine/TomVoice.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

// The rate used for prepare and for converting milliseconds to samples in the checks.
constexpr float kSr = 48000.0f;

// The fixture uses the default parameters with humanize off, so a hit's velocity gain depends only
// on velocity and sensitivity. Tests edit params and then call apply() so that the kit sees the
// change.
class KitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        params = kv::KitParams::defaults();
        params[kv::kHumanize] = 0.0f;
        kit.prepare(kSr);
        kit.setParams(params);
    }

    // Edits to params do nothing until they are passed through setParams.
    void apply() { kit.setParams(params); }

    // Renders n samples into left/right (replacing what they held).
    void render(int n)
    {
        // assign resizes and zero-fills the buffers, and process then replaces every sample, as
        // ProcessWritesAndIgnoresCountsBelowOne shows.
        left.assign(static_cast<size_t>(n), 0.0f);
        right.assign(static_cast<size_t>(n), 0.0f);
        kit.process(left.data(), right.data(), n);
    }

    // Looks a channel up by instIndex. voice(i) reads slot 0 or 1 of that channel.
    kv::Channel& channel(Inst inst) { return kit.channels[kv::instIndex(inst)]; }
    kv::DrumVoice& voice(Inst inst, int i) { return channel(inst).voice(i); }

    kv::Kit kit;
    kv::KitParams params;
    std::vector<float> left, right;
};

TEST(KitLifecycle, ConstructionAndPrepare)
{
    kv::Kit kit;
    EXPECT_TRUE(kit.params == kv::KitParams::defaults());
    // Pins the constructor's raw random seed. velGain starts at unity for every channel.
    EXPECT_EQ(kit.rng, 0x9E3779B9u);
    for (float g : kit.velGain)
        EXPECT_EQ(g, 1.0f);

    // Disturbs rng and the glue envelope so that the checks below show prepare resetting them: rng
    // goes from 5 to the pinned 24301 and the envelope goes to 0, and each channel ends with both
    // voices idle and nextVoice at 0.
    kit.rng = 5;
    float loud[4] = { 0.5f, 0.5f, 0.5f, 0.5f };
    // Two stereo samples: the left channel is loud[0..1] and the right channel is loud[2..3].
    kit.glue.process(loud, loud + 2, 2); // an envelope for prepare to clear
    ASSERT_GT(kit.glue.envelope(), 0.0f);
    kit.prepare(44100.0);
    EXPECT_EQ(kit.sampleRate, 44100.0f);
    EXPECT_EQ(kit.rng, 24301u);
    EXPECT_EQ(kit.glue.envelope(), 0.0f);
    EXPECT_EQ(kit.reverb.sampleRate, 44100.0);
    for (const auto& ch : kit.channels)
    {
        EXPECT_EQ(ch.voice(0).sampleRate, 44100.0f);
        EXPECT_FALSE(ch.voiceActive(0) || ch.voiceActive(1));
        EXPECT_EQ(ch.nextVoice(), 0);
    }
    EXPECT_FALSE(kit.anyVoiceActive());
}

TEST_F(KitTest, HitsAlternateVoicesAndStealWithAShortFade)
{
    // A hit takes the nextVoice slot, toggles nextVoice, and marks the other slot releasing if it
    // is still sounding.
    kit.hit(Inst::snare, 1.0f, 0.0f);
    EXPECT_TRUE(channel(Inst::snare).voiceActive(0));
    EXPECT_FALSE(channel(Inst::snare).voiceActive(1));
    EXPECT_EQ(channel(Inst::snare).nextVoice(), 1);
    render(480);

    kit.hit(Inst::snare, 1.0f, 0.0f);
    EXPECT_TRUE(channel(Inst::snare).voiceActive(1));
    EXPECT_TRUE(voice(Inst::snare, 0).releasing);
    EXPECT_FALSE(voice(Inst::snare, 1).releasing);
    EXPECT_EQ(channel(Inst::snare).nextVoice(), 0);

    // 20 ms later the first hit has faded by exp(-20 / 6) but is still processed.
    render(960);
    EXPECT_TRUE(channel(Inst::snare).voiceActive(0));
    // The steal fade has a 6 ms time constant. 960 samples at 48 kHz is 20 ms, so fadeGain is
    // close to exp(-20/6), about 0.036, while the new voice stays at 1.
    EXPECT_NEAR(voice(Inst::snare, 0).fadeGain, std::exp(-960.0 / (0.006 * kSr)), 1e-4);
    EXPECT_EQ(voice(Inst::snare, 1).fadeGain, 1.0f);

    // Alternation returns to voice 0, which is reset (not releasing, fade 1, age 0) while voice 1
    // starts its own fade.
    kit.hit(Inst::snare, 1.0f, 0.0f);
    EXPECT_FALSE(voice(Inst::snare, 0).releasing) << "the third hit restarts voice 0";
    EXPECT_EQ(voice(Inst::snare, 0).fadeGain, 1.0f);
    EXPECT_EQ(voice(Inst::snare, 0).age, 0.0f);
    EXPECT_TRUE(voice(Inst::snare, 1).releasing);
    EXPECT_EQ(channel(Inst::snare).nextVoice(), 1);
}

TEST_F(KitTest, ClosedHatChokesTheOpenHat)
{
    kit.hit(Inst::ohat, 1.0f, 0.0f);
    render(2400);
    kit.hit(Inst::ohat, 1.0f, 0.0f); // voice 0 is stolen and starts fading
    render(96);
    const float stolenFade = voice(Inst::ohat, 0).fadeGain;
    ASSERT_LT(stolenFade, 1.0f);

    // A closed hat puts both open hat voices into release. A voice that is already fading keeps
    // its current gain instead of jumping back to 1.
    kit.hit(Inst::chat, 1.0f, 0.0f);
    EXPECT_TRUE(voice(Inst::ohat, 0).releasing);
    EXPECT_TRUE(voice(Inst::ohat, 1).releasing);
    EXPECT_EQ(voice(Inst::ohat, 0).fadeGain, stolenFade) << "a running fade is not restarted";
    EXPECT_EQ(voice(Inst::ohat, 1).fadeGain, 1.0f);

    // At 40 ms (1920 samples) the choked voice still sounds. After 16 ms more, 56 ms in all, both
    // open hat voices have ended while the closed hat plays on.
    render(static_cast<int>(0.040f * kSr));
    EXPECT_TRUE(channel(Inst::ohat).voiceActive(1)) << "still fading after 40 ms";
    render(static_cast<int>(0.016f * kSr));
    EXPECT_FALSE(channel(Inst::ohat).voiceActive(0));
    EXPECT_FALSE(channel(Inst::ohat).voiceActive(1)) << "gone within about 55 ms";
    EXPECT_TRUE(channel(Inst::chat).voiceActive(0));
}

TEST_F(KitTest, OpenHatLeavesTheClosedHatRinging)
{
    // A longer closed hat decay keeps it sounding past the 110 ms checked below, which shows the
    // choke runs only from closed to open.
    params[slotOf(Inst::chat, kv::kDecay)] = 0.5f;
    apply();
    kit.hit(Inst::chat, 1.0f, 0.0f);
    render(480);
    kit.hit(Inst::ohat, 1.0f, 0.0f);
    EXPECT_FALSE(voice(Inst::chat, 0).releasing);
    render(4800);
    EXPECT_TRUE(channel(Inst::chat).voiceActive(0));
    EXPECT_EQ(voice(Inst::chat, 0).fadeGain, 1.0f);
}

TEST_F(KitTest, VelocityGainFollowsSensitivity)
{
    struct Case
    {
        float sens, velocity;
    };
    // The cases cover the clamp: 1.7 is treated as 1 and -0.5 as 0.
    const Case cases[] = { { 1.0f, 0.0f }, { 0.0f, 0.3f }, { 0.0f, 0.0f }, { 0.7f, 0.5f }, { 1.0f, 0.25f },
                           { 0.3f, 1.0f }, { 1.0f, 1.7f }, { 1.0f, -0.5f } };
    for (const auto& c : cases)
    {
        params[kv::kVelSens] = c.sens;
        apply();
        kit.hit(Inst::clap, c.velocity, 0.0f);
        const float v = std::min(std::max(c.velocity, 0.0f), 1.0f);
        // The gain is compared exactly, so the kit must compute the same float expression. For
        // example, sensitivity 0.7 and velocity 0.5 give 0.3 + 0.7 × 0.25 = 0.475.
        EXPECT_EQ(kit.velGain[kv::instIndex(Inst::clap)], (1.0f - c.sens) + c.sens * (v * v))
            << "velSens " << c.sens << " velocity " << c.velocity;
        // The voice just struck is 1 - nextVoice, because nextVoice has already moved on. It
        // stores the clamped velocity.
        EXPECT_EQ(voice(Inst::clap, 1 - channel(Inst::clap).nextVoice()).velocity, v);
    }
}

// A gain of zero mutes the channel, but the voice still runs: its age counts all 4800 samples.
TEST_F(KitTest, VelocityZeroAtFullSensitivityTriggersASilentChannel)
{
    params[kv::kVelSens] = 1.0f;
    apply();
    kit.hit(Inst::kick, 0.0f, 0.0f);
    EXPECT_TRUE(channel(Inst::kick).voiceActive(0));
    render(4800);
    EXPECT_TRUE(channel(Inst::kick).voiceActive(0));
    EXPECT_EQ(voice(Inst::kick, 0).age, 4800.0f) << "the voice runs";
    EXPECT_EQ(peakAbs(left), 0.0f);
    EXPECT_EQ(peakAbs(right), 0.0f);

    kit.hit(Inst::kick, 1.0f, 0.0f);
    render(480);
    EXPECT_GT(peakAbs(left), 0.01f);
}

// The gain belongs to the channel, not the voice. With kRoomMix at 0, the silent stealing hit also
// mutes the first snare, which is still fading.
TEST_F(KitTest, AHitsVelocityGainAlsoScalesTheTailItSteals)
{
    params[kv::kVelSens] = 1.0f;
    params[kv::kRoomMix] = 0.0f;
    apply();
    kit.hit(Inst::snare, 1.0f, 0.0f);
    render(480);
    ASSERT_GT(peakAbs(left), 0.01f);
    kit.hit(Inst::snare, 0.0f, 0.0f);
    render(480);
    EXPECT_TRUE(channel(Inst::snare).voiceActive(0)) << "the stolen hit is still fading";
    EXPECT_EQ(peakAbs(left), 0.0f);
}

// Without humanize, each hit advances rng by exactly one xorshift step, whatever the instrument.
TEST_F(KitTest, RandomStateAdvancesOncePerHitWithoutHumanize)
{
    for (Inst inst : { Inst::kick, Inst::tom, Inst::ohat })
    {
        const std::uint32_t before = kit.rng;
        kit.hit(inst, 0.8f, 0.0f);
        EXPECT_EQ(kit.rng, xorshift(before));
    }
}

// Humanize draws a second step. Its top 24 bits divided by 2^24 give r in [0, 1), and the gain is
// scaled by 1 + 0.2·h·(2r − 1); at h = 1 this stays within 20 % of the plain gain.
TEST_F(KitTest, HumanizeDrawsASecondNumberForTheVelocityGain)
{
    const float s = 0.7f, v = 0.9f;
    params[kv::kVelSens] = s;
    for (float h : { 0.05f, 0.3f, 1.0f })
    {
        params[kv::kHumanize] = h;
        apply();
        for (int i = 0; i < 3; ++i)
        {
            const std::uint32_t before = kit.rng;
            kit.hit(Inst::snare, v, 0.0f);
            const std::uint32_t after = xorshift(xorshift(before));
            ASSERT_EQ(kit.rng, after) << "humanize " << h;
            const float r = static_cast<float>(after >> 8) / 16777216.0f;
            const float expected = ((1.0f - s) + s * (v * v)) * (1.0f + 0.2f * h * (2.0f * r - 1.0f));
            EXPECT_FLOAT_EQ(kit.velGain[kv::instIndex(Inst::snare)], expected) << "humanize " << h;
        }
    }
}

TEST_F(KitTest, EachHitSeedsItsVoiceFromTheNextRandomState)
{
    // With full humanize the tom's pitch depends on its seed, so a voice
    // struck by hand with the expected seed must land on the same pitch.
    params[kv::kHumanize] = 1.0f;
    apply();
    for (float st : { -7.0f, 0.0f, 8.0f })
    {
        // The voice's seed is the state after the first step. The second step goes to the
        // humanized velocity gain.
        const std::uint32_t seed = xorshift(kit.rng);
        kit.hit(Inst::tom, 1.0f, st);
        const auto& played = static_cast<const kv::TomVoice&>(voice(Inst::tom, 1 - channel(Inst::tom).nextVoice()));
        kv::TomVoice reference;
        reference.prepare(kSr);
        reference.trigger(params.inst(kv::instIndex(Inst::tom)), hitInfo(1.0f, seed, 1.0f, st));
        EXPECT_EQ(played.baseFrequency(), reference.baseFrequency()) << st;
        EXPECT_NE(played.baseFrequency(), static_cast<float>(110.0 * semitones(st))) << "humanize detunes";
    }
}

// With humanize off, the tom's base frequency is 110 Hz scaled by semitones(st), to within 1e-3
// Hz.
TEST_F(KitTest, TomNotesShiftTheTomsPitch)
{
    for (float st : { -7.0f, -4.0f, 0.0f, 3.0f, 5.0f, 8.0f })
    {
        kit.hit(Inst::tom, 1.0f, st);
        const auto& played = static_cast<const kv::TomVoice&>(voice(Inst::tom, 1 - channel(Inst::tom).nextVoice()));
        EXPECT_NEAR(played.baseFrequency(), 110.0 * semitones(st), 1e-3) << st;
    }
}

// prepare must reset every piece of state, so replaying the same calls after it gives
// bit-identical output even with humanize at 0.4.
TEST_F(KitTest, SameCallsAfterPrepareRenderBitIdenticalOutput)
{
    params[kv::kHumanize] = 0.4f;
    const auto session = [this]() {
        kit.prepare(kSr);
        apply();
        std::vector<float> all;
        kit.hit(Inst::kick, 1.0f, 0.0f);
        render(1000);
        all.insert(all.end(), left.begin(), left.end());
        kit.hit(Inst::snare, 0.7f, 0.0f);
        kit.hit(Inst::ohat, 0.9f, 0.0f);
        render(2000);
        all.insert(all.end(), right.begin(), right.end());
        kit.hit(Inst::chat, 0.5f, 0.0f);
        kit.hit(Inst::clap, 1.0f, 0.0f);
        kit.hit(Inst::tom, 1.0f, -4.0f);
        render(3000);
        all.insert(all.end(), left.begin(), left.end());
        return all;
    };
    const auto first = session();
    EXPECT_EQ(session(), first);
    EXPECT_GT(peakAbs(first), 0.01f);
}

// Counts of 0 and -5 leave both buffers untouched. The twin, struck the same way and processed
// once for 64 samples, then matches the kit, so those calls did not advance the kit either.
TEST_F(KitTest, ProcessWritesAndIgnoresCountsBelowOne)
{
    kit.hit(Inst::clap, 1.0f, 0.0f);
    std::vector<float> l(64, 123.0f), r(64, -7.0f);
    kit.process(l.data(), r.data(), 0);
    kit.process(l.data(), r.data(), -5);
    for (size_t i = 0; i < 64; ++i)
    {
        ASSERT_EQ(l[i], 123.0f);
        ASSERT_EQ(r[i], -7.0f);
    }

    // Those calls rendered nothing, and process overwrites what the buffers held.
    kv::Kit twin;
    twin.prepare(kSr);
    twin.setParams(params);
    twin.hit(Inst::clap, 1.0f, 0.0f);
    std::vector<float> l2(64, 0.0f), r2(64, 0.0f);
    twin.process(l2.data(), r2.data(), 64);
    kit.process(l.data(), r.data(), 64);
    EXPECT_EQ(l, l2);
    EXPECT_EQ(r, r2);
}

// Levels of 6, full drive, kGlue at 0 and +12 dB of output push the mix past full scale. The peaks
// must stay at or below 1 while still reaching above 0.95.
TEST_F(KitTest, AVeryLoudKitStaysWithinPlusMinusOne)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        params[slotOf(static_cast<Inst>(k), kv::kLevel)] = 6.0f;
        params[slotOf(static_cast<Inst>(k), kv::kDrive)] = 1.0f;
    }
    params[kv::kGlue] = 0.0f;
    params[kv::kOutLevel] = kv::decibelsToGain(12.0f);
    apply();
    for (int k = 0; k < kv::kNumInsts; ++k)
        kit.hit(static_cast<Inst>(k), 1.0f, 0.0f);
    render(9600);
    EXPECT_LE(peakAbs(left), 1.0f);
    EXPECT_LE(peakAbs(right), 1.0f);
    EXPECT_GT(peakAbs(left), 0.95f) << "the soft clip was reached";
}

} // namespace
