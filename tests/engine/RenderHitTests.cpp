// Offline rendering of single hits: length rules, trim and fade, determinism.

#include "AudioChecks.h"

#include "engine/Kit.h"
#include "render/RenderHit.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

// The level below which a sample counts as silent; the trim and the 5 ms allowance are measured
// against it.
constexpr float kQuiet = 0.0001f;

// A sample is audible when either channel reaches kQuiet; the caller must keep i below the
// render's length.
bool audible(const kv::Rendered& r, size_t i)
{
    return std::fabs(r.left[i]) >= kQuiet || std::fabs(r.right[i]) >= kQuiet;
}

// ---- silent renders -----------------------------------------------------------------

struct SilentCase
{
    const char* name;
    float sampleRate;
    // Changes a snapshot that starts at the defaults, before the kick is rendered with it.
    std::function<void(kv::KitParams&)> setup;
    float velocity;
    size_t expectedLength; // one sample plus the 5 ms allowance
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class SilentRender : public ::testing::TestWithParam<SilentCase>
{
};

TEST_P(SilentRender, IsTrimmedToOneSamplePlusTheAllowance)
{
    const SilentCase& c = GetParam();
    kv::KitParams p = kv::KitParams::defaults();
    c.setup(p);
    // A silent kick still yields one sample plus the allowance: 1 + 0.005 * 48000 = 241 at 48 kHz,
    // 1 + 120 = 121 at 24 kHz, and 1 + 220 = 221 at 44.1 kHz, where the 220.5 is truncated.
    const kv::Rendered r = kv::renderHit(p, Inst::kick, c.sampleRate, c.velocity, 6.0f, false, 1);
    ASSERT_EQ(r.left.size(), c.expectedLength);
    ASSERT_EQ(r.right.size(), c.expectedLength);
    EXPECT_EQ(peakAbs(r.left), 0.0f);
    EXPECT_EQ(peakAbs(r.right), 0.0f);
    EXPECT_EQ(r.left.back(), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Renders, SilentRender,
    ::testing::Values(
        SilentCase { "OutputGainZero", 48000.0f,
                     [](kv::KitParams& p) {
                         // The snapshot holds the output gain as a linear factor, so -100 dB is
                         // converted before it is stored; the kick level is lowered as well.
                         p[slotOf(Inst::kick, kv::kLevel)] = -36.0f;
                         p[kv::kOutLevel] = kv::decibelsToGain(-100.0f);
                     },
                     1.0f, 241 },
        SilentCase { "VelocityZeroAtFullSensitivity", 48000.0f, [](kv::KitParams& p) { p[kv::kVelSens] = 1.0f; }, 0.0f,
                     241 },
        SilentCase { "VelocityZeroAt24kHz", 24000.0f, [](kv::KitParams& p) { p[kv::kVelSens] = 1.0f; }, 0.0f, 121 },
        SilentCase { "VelocityZeroAt44k1", 44100.0f, [](kv::KitParams& p) { p[kv::kVelSens] = 1.0f; }, 0.0f,
                     221 }),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

// ---- length limits ----------------------------------------------------------------------

TEST(RenderLength, NoTimeGivesAnEmptyResult)
{
    const kv::KitParams p = kv::KitParams::defaults();
    // 0.00001 s is under one sample at 48 kHz (0.48), so, like zero and a negative time, it must
    // give no samples at all.
    for (float seconds : { 0.0f, 0.00001f, -1.0f })
    {
        const kv::Rendered r = kv::renderHit(p, Inst::snare, 48000.0f, 1.0f, seconds, false, 1);
        EXPECT_TRUE(r.left.empty()) << seconds;
        EXPECT_TRUE(r.right.empty()) << seconds;
    }
}

TEST(RenderLength, StopsAtTheFirstWholeBlockPastMaxSeconds)
{
    kv::KitParams p = kv::KitParams::defaults();
    // A 4 s open hat is still ringing when the 0.1 s limit is reached, so the silence trim cannot
    // shorten the render.
    p[slotOf(Inst::ohat, kv::kDecay)] = 4.0f;
    for (float sr : { 48000.0f, 44100.0f, 22050.0f })
    {
        // Rendering runs in 256-sample blocks and stops at the first whole block past the limit:
        // 4800 samples at 48 kHz becomes 19 blocks (4864), 4410 becomes 18 (4608), and 2205
        // becomes 9 (2304).
        const int maxSamples = static_cast<int>(sr * 0.1f);
        const kv::Rendered r = kv::renderHit(p, Inst::ohat, sr, 1.0f, 0.1f, false, 1);
        const size_t blocks = static_cast<size_t>((maxSamples + 255) / 256);
        EXPECT_EQ(r.size(), blocks * 256) << sr; // still ringing, so nothing is trimmed
        EXPECT_LE(r.size(), static_cast<size_t>(maxSamples + 255)) << sr;
        EXPECT_EQ(r.right.size(), r.left.size());
    }
}

TEST(RenderLength, EndsFiveMillisecondsAfterTheLastAudibleSample)
{
    const kv::KitParams p = kv::KitParams::defaults();
    for (Inst inst : { Inst::snare, Inst::chat })
    {
        SCOPED_TRACE(kv::kitDefs()[static_cast<size_t>(inst)].id);
        const kv::Rendered r = kv::renderHit(p, inst, 48000.0f, 1.0f, 4.0f, false, 1);
        const size_t n = r.size();
        // More than 241 samples, so that index n - 241 exists.
        ASSERT_GT(n, 241u);
        ASSERT_LT(n, static_cast<size_t>(4 * 48000)) << "ended by its own silence";
        // The sample before the last 240 (5 ms at 48 kHz) is audible, and none of those 240 is.
        EXPECT_TRUE(audible(r, n - 241));
        for (size_t i = n - 240; i < n; ++i)
            ASSERT_FALSE(audible(r, i)) << i;
        EXPECT_EQ(r.left.back(), 0.0f);
        EXPECT_EQ(r.right.back(), 0.0f);
    }
}

TEST(RenderFade, LastFourMillisecondsFadeLinearlyToZero)
{
    // A long open hat cut by maxSeconds is still loud at the end, so the fade
    // can be compared with the same hit rendered straight from a kit.
    kv::KitParams p = kv::KitParams::defaults();
    p[slotOf(Inst::ohat, kv::kDecay)] = 4.0f;
    p[kv::kHumanize] = 0.8f;
    const unsigned seed = 2;
    const kv::Rendered r = kv::renderHit(p, Inst::ohat, 48000.0f, 0.9f, 0.1f, true, seed);
    const size_t n = r.size();
    // 19 blocks of 256, the first whole block past 0.1 s at 48 kHz.
    ASSERT_EQ(n, 4864u);

    kv::Kit kit;
    kit.prepare(48000.0);
    kit.setParams(p);
    // The test relies on renderHit seeding its kit's generator this way; the product wraps in
    // unsigned arithmetic.
    kit.rng = seed * 2654435761u + 1u;
    kit.hit(Inst::ohat, 0.9f, 0.0f);
    std::vector<float> left(n), right(n);
    kit.process(left.data(), right.data(), static_cast<int>(n));

    // Every sample before the last 192 (4 ms at 48 kHz) must match the direct render exactly.
    for (size_t i = 0; i + 192 < n; ++i)
    {
        ASSERT_EQ(r.left[i], left[i]) << i;
        ASSERT_EQ(r.right[i], right[i]) << i;
    }
    for (size_t j = 0; j < 192; ++j)
    {
        // The gain falls linearly toward the end: the last sample (j = 0) is scaled by 0 and
        // sample n - 192 by 191/192.
        const float g = static_cast<float>(j) / 192.0f;
        ASSERT_EQ(r.left[n - 1 - j], left[n - 1 - j] * g) << j;
        ASSERT_EQ(r.right[n - 1 - j], right[n - 1 - j] * g) << j;
    }
    // The direct render is still loud just before the fade, so the fade is applied to real signal.
    EXPECT_GT(std::fabs(left[n - 200]), kQuiet);
}

// ---- determinism --------------------------------------------------------------------------

TEST(RenderDeterminism, EqualArgumentsGiveIdenticalSamples)
{
    kv::KitParams p = kv::KitParams::defaults();
    p[kv::kHumanize] = 0.7f;
    const kv::Rendered a = kv::renderHit(p, Inst::clap, 48000.0f, 0.8f, 2.0f, true, 5);
    const kv::Rendered b = kv::renderHit(p, Inst::clap, 48000.0f, 0.8f, 2.0f, true, 5);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    // Only the seed differs here, so the samples must differ.
    const kv::Rendered other = kv::renderHit(p, Inst::clap, 48000.0f, 0.8f, 2.0f, true, 6);
    EXPECT_NE(a.left, other.left) << "each seed has its own variation";
}

TEST(RenderDeterminism, HumanizeOffIgnoresTheSnapshotsHumanize)
{
    kv::KitParams full = kv::KitParams::defaults(), none = kv::KitParams::defaults();
    full[kv::kHumanize] = 1.0f;
    none[kv::kHumanize] = 0.0f;
    // With humanize off, a snapshot humanize of 1 and one of 0 must render identically; render c
    // turns it on and must differ.
    const kv::Rendered a = kv::renderHit(full, Inst::tom, 48000.0f, 1.0f, 1.0f, false, 3);
    const kv::Rendered b = kv::renderHit(none, Inst::tom, 48000.0f, 1.0f, 1.0f, false, 3);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    const kv::Rendered c = kv::renderHit(full, Inst::tom, 48000.0f, 1.0f, 1.0f, true, 3);
    EXPECT_NE(c.left, b.left);
}

} // namespace
