// Channel strip (drive, color, crush, level, pan, send), the shared room and
// the master bus stages (glue, tape, output gain, soft clip).

#include "AudioChecks.h"

#include "engine/ClapVoice.h"
#include "engine/HatVoice.h"
#include "engine/KickVoice.h"
#include "engine/Kit.h"
#include "engine/SnareVoice.h"
#include "engine/TomVoice.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <typeinfo>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

// Sample rate for the strip, room and bus tests, also used to turn seconds into sample counts:
// 0.2f * kSr is 9600 samples and 0.5f * kSr is 24000.
constexpr float kSr = 48000.0f;
// Gain of a fully panned side. The centre is expected at unity, and sqrt(2) * cos(pi/4) = 1 there,
// so the same law gives sqrt(2) on the side the pan points to.
const double kSqrt2 = std::sqrt(2.0);

// ---- channel strip --------------------------------------------------------------

class Strip : public ::testing::Test
{
protected:
    // Each strip test starts from a prepared snare channel. Drive, color and crush are 0, level is
    // 0 dB and pan is centred, so a case changes only the value it tests.
    void SetUp() override
    {
        channel.prepare(Inst::snare, kSr);
        block = defaultBlock(Inst::snare);
        block[kv::kDrive] = 0.0f;
        block[kv::kColor] = 0.0f;
        block[kv::kCrush] = 0.0f;
        block[kv::kRoom] = 1.0f; // the send then carries the strip's signal unscaled
        block[kv::kLevel] = 0.0f;
        block[kv::kPan] = 0.0f;
    }

    // The tests read gainL, gainR, crushSteps, crushHold, driveGain and driveNorm only after this
    // call. So a test that edits block calls it, directly or through sendOfSine, before checking
    // them.
    void apply() { channel.setParams(block.data()); }

    // The send output of the strip for a sine of the given frequency and amplitude.
    std::vector<float> sendOfSine(double hz, double amplitude, int n)
    {
        // Applying first means the block's current values hold from the sample at index 0.
        apply();
        std::vector<float> out(static_cast<size_t>(n));
        // The phase 2 pi * hz * i / kSr is computed in double and the sample cast to float. Only
        // the send is kept, which with the room send at 1 is the strip's own signal before level
        // and pan.
        for (int i = 0; i < n; ++i)
            out[static_cast<size_t>(i)] =
                channel.processSample(static_cast<float>(amplitude * std::sin(2.0 * kPiD * hz * i / kSr)), block.data()).send;
        return out;
    }

    kv::Channel channel;
    // Value-initialised here; SetUp then fills it from the snare's defaults.
    Block block {};
};

// The table follows the Inst order 0 to 5, and its last two entries are both HatVoice. Each pass
// dirties a snare channel and re-prepares it as instrument k at a new rate, then expects a clean
// state.
TEST_F(Strip, PrepareCreatesTwoFreshVoicesOfTheInstrumentsClass)
{
    const std::type_info* types[] = { &typeid(kv::KickVoice), &typeid(kv::SnareVoice), &typeid(kv::ClapVoice),
                                      &typeid(kv::TomVoice),  &typeid(kv::HatVoice),   &typeid(kv::HatVoice) };
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        kv::Channel ch;
        ch.prepare(Inst::snare, kSr);
        // Voice 0 is left sounding and the rotation advanced, so the checks below show that
        // prepare silences it and sets nextVoice back to 0.
        ch.strike(block.data(), hitInfo(1.0f, 7)); // voice 0 sounds, voice 1 is next
        ch.crushCount = 5;
        ch.prepare(static_cast<Inst>(k), 44100.0f);
        EXPECT_NE(&ch.voice(0), &ch.voice(1));
        EXPECT_TRUE(typeid(ch.voice(0)) == *types[k]) << k;
        EXPECT_TRUE(typeid(ch.voice(1)) == *types[k]) << k;
        // The expected 44100 differs from the 48000 of the first prepare, so the voices take the
        // rate passed last.
        EXPECT_EQ(ch.voice(0).sampleRate, 44100.0f);
        EXPECT_EQ(ch.inst, static_cast<Inst>(k));
        EXPECT_EQ(ch.nextVoice(), 0);
        EXPECT_FALSE(ch.anyVoiceActive());
        EXPECT_EQ(ch.crushCount, 0);
    }
}

// The cases fit an angle of (pan + 1) * pi / 4, with left sqrt(2) * cos and right sqrt(2) * sin,
// times the level's gain. For example, pan 0.5 gives 0.375 pi, so left is about 0.541 and right
// about 1.307.
TEST_F(Strip, ConstantPowerPanWithUnityAtTheCentre)
{
    struct Case
    {
        float pan, levelDb;
        double left, right;
    };
    // -6 dB is a factor of about 0.501; +6 dB in the last case is 10^0.3, about 1.995.
    const double g6 = std::pow(10.0, -6.0 / 20.0);
    const Case cases[] = {
        { 0.0f, 0.0f, 1.0, 1.0 },
        { -1.0f, 0.0f, kSqrt2, 0.0 },
        { 1.0f, -6.0f, 0.0, kSqrt2 * g6 },
        { 0.5f, 0.0f, kSqrt2 * std::cos(0.375 * kPiD), kSqrt2 * std::sin(0.375 * kPiD) },
        { -3.0f, 0.0f, kSqrt2, 0.0 }, // limited to -1
        { 0.0f, 6.0f, std::pow(10.0, 0.3), std::pow(10.0, 0.3) },
    };
    for (const auto& c : cases)
    {
        block[kv::kPan] = c.pan;
        block[kv::kLevel] = c.levelDb;
        apply();
        EXPECT_NEAR(channel.gainL, c.left, 1e-6) << "pan " << c.pan << " level " << c.levelDb;
        EXPECT_NEAR(channel.gainR, c.right, 1e-6) << "pan " << c.pan << " level " << c.levelDb;
    }
}

// Two channels get opposite level and pan: -36 dB hard left, and +6 dB hard right. Exact equality
// of every send sample shows level and pan play no part in the send.
TEST_F(Strip, SendIsTakenBeforeLevelAndPan)
{
    block[kv::kLevel] = -36.0f;
    block[kv::kPan] = -1.0f;
    // This channel is used up here, so a second fresh channel takes the other settings.
    const auto quietLeft = sendOfSine(300.0, 0.5, 2000);
    kv::Channel other;
    other.prepare(Inst::snare, kSr);
    block[kv::kLevel] = 6.0f;
    block[kv::kPan] = 1.0f;
    other.setParams(block.data());
    for (int i = 0; i < 2000; ++i)
    {
        const float x = static_cast<float>(0.5 * std::sin(2.0 * kPiD * 300.0 * i / kSr));
        const kv::StripOut o = other.processSample(x, block.data());
        ASSERT_EQ(o.send, quietLeft[static_cast<size_t>(i)]);
    }
}

// Gain is the peak of the last 0.05 s of a 0.2 s run divided by the input amplitude 0.5. The first
// 7200 samples are skipped so the filter's start-up does not count.
TEST_F(Strip, ColorShapesTheSpectrumAndIsNeverABypass)
{
    struct Case
    {
        float color;
        double hz;
        double minGain, maxGain;
    };
    const Case cases[] = {
        { 0.0f, 1000.0, 0.98, 1.01 }, { 0.0f, 5000.0, 0.9, 1.01 },   { 0.0f, 100.0, 0.98, 1.01 },
        { -1.0f, 5000.0, 0.0, 0.15 }, { -1.0f, 100.0, 0.95, 1.01 },  // low-pass closed to 600 Hz
        { 1.0f, 100.0, 0.0, 0.1 },    { 1.0f, 3000.0, 0.75, 1.01 },   // high-pass opened to 1200 Hz
    };
    for (const auto& c : cases)
    {
        // Re-preparing clears the filter state left by the previous case.
        channel.prepare(Inst::snare, kSr);
        block[kv::kColor] = c.color;
        const auto out = sendOfSine(c.hz, 0.5, static_cast<int>(0.2f * kSr));
        const double gain = peakAbs(out, static_cast<size_t>(0.15f * kSr)) / 0.5;
        EXPECT_GE(gain, c.minGain) << "color " << c.color << " at " << c.hz << " Hz";
        EXPECT_LE(gain, c.maxGain) << "color " << c.color << " at " << c.hz << " Hz";
    }

    // At color 0 a 10 Hz high-pass still removes a constant offset.
    channel.prepare(Inst::snare, kSr);
    // A constant 0.5 held for 24000 samples must fall below 1e-4 at the send.
    block[kv::kColor] = 0.0f;
    apply();
    float last = 1.0f;
    for (int i = 0; i < static_cast<int>(0.5f * kSr); ++i)
        last = channel.processSample(0.5f, block.data()).send;
    EXPECT_LT(std::fabs(last), 1e-4f);
}

TEST_F(Strip, CrushQuantisesAndHolds)
{
    struct Case
    {
        float crush;
        double steps;
        int hold;
    };
    // The expected step counts fit 2^(14 - 11 * crush); for example, crush 0.8 gives 2^5.2, about
    // 36.8 levels per unit.
    const Case cases[] = { { 1.0f, 8.0, 16 }, { 0.5f, std::pow(2.0, 8.5), 4 }, { 0.8f, std::pow(2.0, 5.2), 10 },
                           { 0.25f, std::pow(2.0, 11.25), 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "crush " << c.crush);
        channel.prepare(Inst::snare, kSr);
        block[kv::kCrush] = c.crush;
        const auto out = sendOfSine(50.0, 0.9, 4800);
        EXPECT_NEAR(channel.crushSteps, c.steps, c.steps * 1e-5);
        EXPECT_EQ(channel.crushHold, c.hold);
        std::set<float> levels;
        for (size_t i = 0; i < out.size(); ++i)
        {
            // Every output sample times the step count must be within 1e-3 of a whole number, that
            // is, on the quantiser's grid.
            const double q = out[i] * c.steps;
            ASSERT_NEAR(q, std::round(q), 1e-3) << "sample " << i;
            // A sample may change only where its index is a multiple of the hold. The hold count
            // therefore starts at sample 0 after prepare.
            if (i % static_cast<size_t>(c.hold) != 0)
            {
                ASSERT_EQ(out[i], out[i - 1]) << "sample " << i << " is held";
            }
            levels.insert(out[i]);
        }
        // More than eight distinct levels shows the output follows the sine rather than sticking
        // at one value.
        EXPECT_GT(levels.size(), 8u);
    }
}

// 0.001 must give output identical to off, while 0.0011 must not, so the switch-off test is value
// <= 0.001.
TEST_F(Strip, CrushAndDriveSwitchOffAtOneThousandth)
{
    const auto reference = sendOfSine(220.0, 0.8, 960);
    for (int stage : { kv::kCrush, kv::kDrive })
    {
        SCOPED_TRACE(stage == kv::kCrush ? "crush" : "drive");
        block[static_cast<size_t>(stage)] = 0.001f;
        channel.prepare(Inst::snare, kSr);
        EXPECT_EQ(sendOfSine(220.0, 0.8, 960), reference) << "bypassed at exactly 0.001";
        block[static_cast<size_t>(stage)] = 0.0011f;
        channel.prepare(Inst::snare, kSr);
        EXPECT_NE(sendOfSine(220.0, 0.8, 960), reference);
        // Back at 0 and re-prepared, so the next stage is compared with the same reference.
        block[static_cast<size_t>(stage)] = 0.0f;
        channel.prepare(Inst::snare, kSr);
    }
}

TEST_F(Strip, FullDriveSaturatesWithNormalisedTanh)
{
    block[kv::kDrive] = 1.0f;
    apply();
    // 13 and 1 / tanh(7.8) are the gain and normaliser the test expects at full drive.
    EXPECT_FLOAT_EQ(channel.driveGain, 13.0f);
    EXPECT_NEAR(channel.driveNorm, 1.0 / std::tanh(7.8), 1e-6);
    // A loud sine comes out nearly square: its mean level approaches its
    // peak, where a clean sine stays at 2/pi of it.
    const auto crest = [this]() {
        // Re-preparing makes the second call independent of the first. The mean and peak come from
        // the second half, 2400 of 4800 samples.
        channel.prepare(Inst::snare, kSr);
        const auto out = sendOfSine(100.0, 0.9, static_cast<int>(0.1f * kSr));
        double meanAbs = 0.0;
        for (size_t i = out.size() / 2; i < out.size(); ++i)
            meanAbs += std::fabs(out[i]);
        return meanAbs / static_cast<double>(out.size() - out.size() / 2) / peakAbs(out, out.size() / 2);
    };
    EXPECT_GT(crest(), 0.8);
    // sendOfSine applies the block, so the clean run needs no separate apply.
    block[kv::kDrive] = 0.0f;
    EXPECT_NEAR(crest(), 2.0 / kPiD, 0.02);
}

// ---- soft clip ---------------------------------------------------------------------

TEST(SoftClip, PassesBelowNineTenthsAndBendsTowardsOne)
{
    // 0.9 + 0.1 * tanh(0.5) is about 0.9462, still inside 1; the negative input mirrors it.
    EXPECT_FLOAT_EQ(kv::softClip(-0.95f), -(0.9f + 0.1f * std::tanh(0.5f)));
    EXPECT_FLOAT_EQ(kv::softClip(0.95f), 0.9f + 0.1f * std::tanh(0.5f));
    // Inputs up to magnitude 0.9, both ends included, must come back bit for bit.
    for (float x : { 0.0f, 0.3f, -0.5f, 0.85f, -0.89f, 0.9f, -0.9f })
        EXPECT_EQ(kv::softClip(x), x);
    float previous = kv::softClip(-1000.0f);
    // About 53,900 points from -1000 to 1000, checked for staying within 1 and never decreasing.
    for (float x = -1000.0f; x <= 1000.0f; x += 0.0371f)
    {
        const float y = kv::softClip(x);
        ASSERT_LE(std::fabs(y), 1.0f) << x;
        ASSERT_GE(y, previous) << "monotonic at " << x;
        previous = y;
    }
    EXPECT_LE(kv::softClip(1e30f), 1.0f);
    EXPECT_GE(kv::softClip(-1e30f), -1.0f);
}

// ---- room -----------------------------------------------------------------------------

TEST(Room, PrepareSizesFourLinesFromTheRate)
{
    kv::Reverb room;
    room.prepare(48000.0);
    EXPECT_EQ(room.lineSize, 5768);
    // The expected values are the nominal times 0.043, 0.035, 0.053 and 0.061 s at 48000, for
    // example 0.043 * 48000 = 2064.
    const float base[] = { 2064.0f, 1680.0f, 2544.0f, 2928.0f };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(room.lines[i].size(), 5768u);
        EXPECT_NEAR(room.baseDelay[i], base[i], 1e-2f);
    }
    EXPECT_EQ(room.writePos, 0);
}

TEST(Room, SizeScalesTheDelaysWithinTheirLimits)
{
    const double times[] = { 0.043, 0.035, 0.053, 0.061 };
    for (double sr : { 22050.0, 44100.0, 48000.0, 96000.0 })
        for (float size : { 0.0f, 0.45f, 1.0f, -1.0f, 3.0f })
        {
            kv::Reverb room;
            room.prepare(sr);
            room.setRoom(size, 0.5f, static_cast<float>(sr));
            const double s = std::min(std::max(static_cast<double>(size), 0.0), 1.0);
            for (int i = 0; i < 4; ++i)
            {
                const double expected = sr * times[i] * (0.5 + 1.3 * s);
                EXPECT_NEAR(room.delay[i], expected, expected * 1e-5) << "rate " << sr << " size " << size;
                EXPECT_GE(room.delay[i], 8.0f);
                EXPECT_LE(room.delay[i], static_cast<float>(room.lineSize - 6));
            }
        }

    // At a tiny rate the halved nominal delays would fall below 8 samples.
    kv::Reverb tiny;
    tiny.prepare(100.0);
    tiny.setRoom(0.0f, 0.5f, 100.0f);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(tiny.delay[i], 8.0f);
}

TEST(Room, DecaySetsTheFeedbackAndDampingIsFixedAt5550Hz)
{
    // The pairs fit 0.5 + 0.48 * decay with decay clamped to 0..1; for example, 0.45 gives 0.716.
    const std::pair<float, float> cases[] = { { 0.0f, 0.5f }, { 0.45f, 0.716f }, { 1.0f, 0.98f }, { 2.0f, 0.98f },
                                              { -1.0f, 0.5f } };
    kv::Reverb room;
    room.prepare(48000.0);
    for (const auto& [decay, feedback] : cases)
    {
        room.setRoom(0.45f, decay, 48000.0f);
        EXPECT_NEAR(room.feedback, feedback, 1e-6f) << "decay " << decay;
    }
    // One-pole coefficient exp(-2 pi fc / rate) for fc = 5550 Hz.
    EXPECT_NEAR(room.dampCoef[0], std::exp(-2.0 * kPiD * 5550.0 / 48000.0), 1e-6);
    // At 10000 Hz the 5550 Hz corner lies above Nyquist. The expected exp(-2 pi * 0.49) puts it at
    // 0.49 of the rate, 4900 Hz.
    room.prepare(10000.0);
    room.setRoom(0.45f, 0.5f, 10000.0f);
    EXPECT_NEAR(room.dampCoef[3], std::exp(-2.0 * kPiD * 0.49), 1e-6);
}

// A single unit impulse at n = 0. The first non-zero sample on each side marks when that side's
// return begins.
TEST(Room, ReturnStartsOneLineDelayAfterTheSend)
{
    kv::Reverb room;
    room.prepare(48000.0);
    room.setRoom(0.45f, 0.45f, 48000.0f);
    int firstLeft = -1, firstRight = -1;
    for (int n = 0; n < 4800; ++n)
    {
        const kv::StereoSample s = room.processSample(n == 0 ? 1.0f : 0.0f);
        if (firstLeft < 0 && s.left != 0.0f)
            firstLeft = n;
        if (firstRight < 0 && s.right != 0.0f)
            firstRight = n;
    }
    // Lines 0 and 2 feed the left return, 1 and 3 the right; each read is
    // modulated by at most 2.5 samples and interpolated over one more.
    EXPECT_NEAR(firstLeft, room.delay[0], 3.6);
    EXPECT_NEAR(firstRight, room.delay[1], 3.6);
    // At 48000 these bounds are 1824 and 3168 samples.
    EXPECT_GE(firstRight / 48000.0, 0.038);
    EXPECT_LE(firstLeft / 48000.0, 0.066);
}

TEST(Room, LongestDecayStaysFiniteAndBoundedAndRingsLonger)
{
    // A fixed seed makes the noise, and so the result, the same on every run.
    std::mt19937 gen(1234);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> input(static_cast<size_t>(0.5f * kSr));
    for (auto& x : input)
        x = noise(gen);
    input[1000] = std::numeric_limits<float>::quiet_NaN(); // flushed at the line write
    input[2000] = std::numeric_limits<float>::infinity();

    double tailRms[2] = { 0.0, 0.0 };
    // Decay 0 gives feedback 0.5 and decay 1 gives 0.98, per the previous test.
    for (int d = 0; d < 2; ++d)
    {
        kv::Reverb room;
        room.prepare(kSr);
        room.setRoom(1.0f, static_cast<float>(d), kSr);
        // Two seconds in all; input stops at 0.5 s and the tail is measured over the last 0.5 s,
        // from sample 72000.
        const int total = static_cast<int>(2.0f * kSr);
        double sum = 0.0;
        for (int n = 0; n < total; ++n)
        {
            const kv::StereoSample s = room.processSample(n < static_cast<int>(input.size()) ? input[static_cast<size_t>(n)] : 0.0f);
            ASSERT_TRUE(std::isfinite(s.left) && std::isfinite(s.right)) << n;
            ASSERT_LE(std::fabs(s.left), 1.6667f) << n;
            ASSERT_LE(std::fabs(s.right), 1.6667f) << n;
            if (n >= static_cast<int>(1.5f * kSr))
                sum += static_cast<double>(s.left) * s.left + static_cast<double>(s.right) * s.right;
        }
        // Both channels' squares are summed over 24000 samples, so this is the RMS of their sum of
        // powers.
        tailRms[d] = std::sqrt(sum / (0.5 * kSr));
    }
    EXPECT_GT(tailRms[1], 0.01) << "feedback 0.98 still rings a second after the input stops";
    EXPECT_GT(tailRms[1], 100.0 * tailRms[0]);
}

// ---- master bus --------------------------------------------------------------------------

// Renders n samples of one hit on a freshly prepared kit (left channel).
std::vector<float> kitLeft(const kv::KitParams& p, Inst inst, int n, float velocity = 1.0f)
{
    // A new kit per call means every render starts from the same prepared state, so outputs can be
    // compared sample for sample.
    kv::Kit kit;
    kit.prepare(kSr);
    kit.setParams(p);
    kit.hit(inst, velocity, 0.0f);
    std::vector<float> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    kit.process(left.data(), right.data(), n);
    return left;
}

// A bus with every stage off: no glue, no tape, no room return, unity output.
kv::KitParams plainBus()
{
    // Every other value keeps its default.
    kv::KitParams p = kv::KitParams::defaults();
    p[kv::kGlue] = 0.0f;
    p[kv::kTape] = 0.0f;
    p[kv::kRoomMix] = 0.0f;
    p[kv::kHumanize] = 0.0f;
    return p;
}

TEST(MasterBus, GlueAndTapeSettingsFromTheSnapshot)
{
    kv::Kit kit;
    kit.prepare(kSr);
    kv::KitParams p = plainBus();
    p[kv::kGlue] = 1.0f;
    p[kv::kTape] = 1.0f;
    kit.setParams(p);
    EXPECT_FLOAT_EQ(kit.glue.settings().thresholdDb, -24.0f);
    EXPECT_FLOAT_EQ(kit.glue.settings().makeupDb, 8.4f);
    // 10^(8.4 / 20) is about 2.6303.
    EXPECT_NEAR(kit.glue.makeupGain(), 2.6303, 1e-3);
    EXPECT_FLOAT_EQ(kit.tapeDrive, 4.0f);
    p[kv::kGlue] = 0.0f;
    p[kv::kTape] = 0.0f;
    kit.setParams(p);
    EXPECT_FLOAT_EQ(kit.glue.settings().thresholdDb, -3.0f);
    // Glue 0 is expected to keep 1.05 dB of makeup, a factor of about 1.1284, not unity.
    EXPECT_NEAR(kit.glue.makeupGain(), std::pow(10.0, 1.05 / 20.0), 1e-5);
    EXPECT_FLOAT_EQ(kit.tapeDrive, 1.0f);
    EXPECT_EQ(kit.glue.settings().ratio, 4.0f);
    EXPECT_EQ(kit.glue.settings().attackSeconds, 0.004f);
    EXPECT_EQ(kit.glue.settings().releaseSeconds, 0.14f);
}

TEST(MasterBus, GlueAndTapeAreOffAtOrBelowOneThousandth)
{
    const kv::KitParams off = plainBus();
    const auto reference = kitLeft(off, Inst::snare, 4800);
    for (int stage : { kv::kGlue, kv::kTape })
    {
        SCOPED_TRACE(stage == kv::kGlue ? "glue" : "tape");
        for (float value : { 0.0005f, 0.001f })
        {
            kv::KitParams p = off;
            p[stage] = value;
            EXPECT_EQ(kitLeft(p, Inst::snare, 4800), reference) << value;
        }
        kv::KitParams p = off;
        p[stage] = 0.0011f;
        EXPECT_NE(kitLeft(p, Inst::snare, 4800), reference);
    }
}

// The dry peak stays under 0.03, about -30.5 dB, below the -24 dB threshold. Each glued sample
// must therefore equal dry times the makeup within 1e-6 plus 1e-5 of the sample.
TEST(MasterBus, GlueBelowItsThresholdAppliesOnlyTheMakeupGain)
{
    kv::KitParams p = plainBus();
    p[slotOf(Inst::kick, kv::kLevel)] = -36.0f; // the kick peaks far below the -24 dB threshold
    const auto dry = kitLeft(p, Inst::kick, 9600);
    ASSERT_LT(peakAbs(dry), 0.03f);
    p[kv::kGlue] = 1.0f;
    const auto glued = kitLeft(p, Inst::kick, 9600);
    const double makeup = std::pow(10.0, 8.4 / 20.0);
    for (size_t i = 0; i < dry.size(); ++i)
        ASSERT_NEAR(glued[i], dry[i] * makeup, 1e-6 + 1e-5 * std::fabs(dry[i])) << i;
}

TEST(MasterBus, GlueCompressesALoudHit)
{
    kv::KitParams p = plainBus();
    p[slotOf(Inst::kick, kv::kLevel)] = 6.0f;
    p[kv::kOutLevel] = 0.05f; // keeps the soft clip out of the comparison
    const auto dry = kitLeft(p, Inst::kick, 9600);
    p[kv::kGlue] = 1.0f;
    const auto glued = kitLeft(p, Inst::kick, 9600);
    const double makeup = std::pow(10.0, 8.4 / 20.0);
    // 960 samples is 20 ms, past the 4 ms attack.
    const size_t from = 960;
    EXPECT_LT(peakAbs(glued, from), 0.5 * makeup * peakAbs(dry, from));
    EXPECT_GT(peakAbs(glued, from), 0.0f);
}

TEST(MasterBus, TapeIsANormalisedTanhBlend)
{
    kv::KitParams p = plainBus();
    p[slotOf(Inst::snare, kv::kLevel)] = -18.0f;
    const auto dry = kitLeft(p, Inst::snare, 4800);
    p[kv::kTape] = 1.0f;
    const auto taped = kitLeft(p, Inst::snare, 4800);
    ASSERT_LT(peakAbs(taped), 0.9f) << "the soft clip stays out of the comparison";
    ASSERT_GT(peakAbs(taped), 2.0f * peakAbs(dry));
    for (size_t i = 0; i < dry.size(); ++i)
    {
        const double x = dry[i];
        // At x = 1 the blend gives exactly 1. Near zero its slope is 0.9 * 4 / tanh(4) + 0.1,
        // about 3.70, which is why the taped peak exceeds twice the dry one.
        ASSERT_NEAR(taped[i], 0.9 * std::tanh(4.0 * x) / std::tanh(4.0) + 0.1 * x, 1e-5) << i;
    }
}

TEST(MasterBus, OutputGainScalesBeforeTheSoftClip)
{
    kv::KitParams p = plainBus();
    p[slotOf(Inst::snare, kv::kLevel)] = -12.0f;
    const auto full = kitLeft(p, Inst::snare, 4800);
    ASSERT_LT(peakAbs(full), 0.9f);
    p[kv::kOutLevel] = 0.5f;
    const auto half = kitLeft(p, Inst::snare, 4800);
    // Exact equality holds because both outputs stay under 0.9, where the soft clip passes samples
    // unchanged.
    for (size_t i = 0; i < full.size(); ++i)
        ASSERT_EQ(half[i], full[i] * 0.5f) << i;
    p[kv::kOutLevel] = 0.0f;
    EXPECT_EQ(peakAbs(kitLeft(p, Inst::snare, 4800)), 0.0f);
}

TEST(MasterBus, RoomMixZeroKeepsTheRoomOutOfTheOutput)
{
    kv::KitParams dry = plainBus(), wet = plainBus();
    dry[slotOf(Inst::snare, kv::kRoom)] = 0.0f;
    wet[slotOf(Inst::snare, kv::kRoom)] = 1.0f;
    const int n = static_cast<int>(0.2f * kSr);
    EXPECT_EQ(kitLeft(dry, Inst::snare, n), kitLeft(wet, Inst::snare, n));
    dry[kv::kRoomMix] = wet[kv::kRoomMix] = 1.0f;
    // 0.03 s is 1440 samples; up to there the two outputs must still agree.
    const auto a = kitLeft(dry, Inst::snare, n), b = kitLeft(wet, Inst::snare, n);
    EXPECT_GT(firstDifference(a, b), static_cast<size_t>(0.03f * kSr)) << "the return arrives a line delay late";
    EXPECT_NE(a, b);
}

} // namespace
