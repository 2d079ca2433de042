// Clap burst trains and second hands; hat squares and partials.

#include "AudioChecks.h"

#include "engine/ClapVoice.h"
#include "engine/HatVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

// Clap slots beyond the common nine.
constexpr int kBursts = 9, kSpread = 10, kWidth = 11, kHands = 13;
// Hat slots beyond the common nine.
constexpr int kHatStick = 12, kHatSpread = 14;

// Prepares a clap voice at the given rate and triggers it with the parameter block and hit info.
// The voice is returned so that a test can read its burst, filter and hands state without
// rendering.
kv::ClapVoice triggeredClap(const Block& p, const kv::HitInfo& info, float sr = 48000.0f)
{
    kv::ClapVoice v;
    v.prepare(sr);
    v.trigger(p.data(), info);
    return v;
}

// Does the same as `triggeredClap` for a hat voice, exposing its square and partial state.
kv::HatVoice triggeredHat(const Block& p, const kv::HitInfo& info, float sr = 48000.0f)
{
    kv::HatVoice v;
    v.prepare(sr);
    v.trigger(p.data(), info);
    return v;
}

// ---- clap ---------------------------------------------------------------------

TEST(Clap, BurstCountIsRoundedHalfUpAndLimitedToOneToEight)
{
    // Bursts parameter → expected count: rounded half up, then limited to 1–8. So 3.5 → 4, 7.49 →
    // 7, 0.2 → 0 → 1, and 12 → 8.
    const std::pair<float, int> cases[] = { { 3.5f, 4 }, { 3.4f, 3 }, { 1.0f, 1 }, { 8.0f, 8 }, { 1.5f, 2 },
                                            { 7.49f, 7 }, { 0.2f, 1 }, { 12.0f, 8 } };
    for (const auto& [bursts, expected] : cases)
    {
        Block p = defaultBlock(Inst::clap);
        p[kBursts] = bursts;
        const auto v = triggeredClap(p, hitInfo(1.0f, 3));
        EXPECT_EQ(v.burstCount(), expected) << "bursts " << bursts;
        EXPECT_EQ(v.burstOnset(0), 0) << "the first burst starts at once";
    }
}

// With blend 0 and the third `hitInfo` argument at 0, the train is fully determined: onsets
// accumulate one spread (in ms) at a time, each level is 1, and each frequency is 1100 Hz times
// the tune ratio. At spread 9, the onsets fall about 432 samples apart at 48 kHz.
TEST(Clap, MachineExactTrainAtBlendAndVariationZero)
{
    for (float spread : { 9.0f, 7.3f, 2.0f })
        for (std::uint32_t seed : { 5u, 6u })
        {
            SCOPED_TRACE(testing::Message() << "spread " << spread << " seed " << seed);
            Block p = defaultBlock(Inst::clap);
            p[kv::kBlend] = 0.0f;
            p[kv::kTune] = 3.0f;
            p[kBursts] = 8.0f;
            p[kSpread] = spread;
            const auto v = triggeredClap(p, hitInfo(1.0f, seed, 0.0f));
            ASSERT_EQ(v.burstCount(), 8);
            // Onset times accumulate in single precision, one spread at a time.
            float t = 0.0f;
            for (int i = 0; i < 8; ++i)
            {
                EXPECT_EQ(v.burstOnset(i), static_cast<int>(t * 48000.0f)) << "burst " << i;
                EXPECT_EQ(v.burstLevel(i), 1.0f);
                // `semitones(3.0)` is the frequency ratio for +3 semitones, so each burst sits at
                // about 1308 Hz.
                EXPECT_FLOAT_EQ(v.burstFreq(i), static_cast<float>(1100.0 * semitones(3.0)));
                // The 0.5 ms floor keeps t at or above 0.5 ms. With these positive spreads (2 ms
                // and up), it never changes t.
                t = std::max(t + spread * 0.001f, 0.0005f);
            }
        }
}

TEST(Clap, LooseTrainAtBlendOne)
{
    Block p = defaultBlock(Inst::clap);
    p[kv::kBlend] = 1.0f;
    p[kBursts] = 8.0f;
    // The default spread converted from ms to samples at 48 kHz.
    const float spreadSamples = p[kSpread] * 0.001f * 48000.0f;
    std::set<int> gaps;
    std::set<float> levels;
    for (std::uint32_t seed = 2; seed < 12; ++seed)
    {
        const auto v = triggeredClap(p, hitInfo(1.0f, seed, 0.0f));
        EXPECT_EQ(v.burstOnset(0), 0);
        for (int i = 0; i < 8; ++i)
        {
            EXPECT_GE(v.burstLevel(i), 0.6f);
            EXPECT_LE(v.burstLevel(i), 1.0f);
            EXPECT_GE(v.burstFreq(i), 0.75f * 1100.0f);
            EXPECT_LE(v.burstFreq(i), 1.25f * 1100.0f);
            levels.insert(v.burstLevel(i));
            if (i > 0)
            {
                const int gap = v.burstOnset(i) - v.burstOnset(i - 1);
                // The ±1 sample allows for truncating each onset to whole samples.
                EXPECT_GE(gap, static_cast<int>(0.4f * spreadSamples) - 1);
                EXPECT_LE(gap, static_cast<int>(1.6f * spreadSamples) + 1);
                gaps.insert(gap);
            }
        }
    }
    EXPECT_GT(gaps.size(), 10u);
    EXPECT_GT(levels.size(), 10u);
}

// With blend 0 but the third `hitInfo` argument at 1, the gaps vary while every level stays 1 and
// every frequency stays the same.
TEST(Clap, HumanizeLoosensTheTimingButNotTheLevels)
{
    Block p = defaultBlock(Inst::clap);
    p[kv::kBlend] = 0.0f;
    const auto v = triggeredClap(p, hitInfo(1.0f, 42, 1.0f));
    std::set<int> gaps;
    for (int i = 0; i < v.burstCount(); ++i)
    {
        EXPECT_EQ(v.burstLevel(i), 1.0f);
        EXPECT_EQ(v.burstFreq(i), v.burstFreq(0));
        if (i > 0)
            gaps.insert(v.burstOnset(i) - v.burstOnset(i - 1));
    }
    EXPECT_GT(gaps.size(), 1u);
}

// Damping rises linearly with width: 0.53 + 1.176 × width, giving 0.53, 1.118 and 1.706.
TEST(Clap, WidthSetsTheBandPassDamping)
{
    const std::pair<float, float> cases[] = { { 0.0f, 0.53f }, { 0.5f, 1.118f }, { 1.0f, 1.706f } };
    for (const auto& [width, k] : cases)
    {
        Block p = defaultBlock(Inst::clap);
        p[kWidth] = width;
        EXPECT_NEAR(triggeredClap(p, hitInfo(1.0f, 3)).filterDamping(), k, 1e-5f) << "width " << width;
    }
}

// The hands buffer holds int(0.02 × rate) + 4 samples, for example 960 + 4 = 964 at 48 kHz. Over
// 298 seeds the delay stays in [3 ms, 7 ms) of samples and reaches within half a millisecond of
// each end.
TEST(Clap, HandsDelayIsThreeToSevenMillisecondsInATwentyMillisecondBuffer)
{
    const std::pair<float, int> rates[] = { { 48000.0f, 964 }, { 44100.0f, 886 }, { 22050.0f, 445 }, { 96000.0f, 1924 } };
    for (const auto& [sr, bufferSize] : rates)
    {
        SCOPED_TRACE(sr);
        const Block p = defaultBlock(Inst::clap);
        int lo = 1 << 30, hi = 0;
        for (std::uint32_t seed = 2; seed < 300; ++seed)
        {
            const auto v = triggeredClap(p, hitInfo(1.0f, seed), sr);
            EXPECT_EQ(v.handsBufferSize(), bufferSize);
            lo = std::min(lo, v.handsDelay());
            hi = std::max(hi, v.handsDelay());
        }
        EXPECT_GE(lo, static_cast<int>(0.003f * sr));
        EXPECT_LT(hi, 0.007 * sr);
        EXPECT_LT(lo, static_cast<int>(0.0035f * sr)) << "the delays cover the range";
        EXPECT_GT(hi, static_cast<int>(0.0065f * sr));
    }
    // At 48 kHz: 144 to 335 samples.
    const auto v = triggeredClap(defaultBlock(Inst::clap), hitInfo(1.0f, 77));
    // 0.003 × 48000 = 144 and 0.007 × 48000 = 336, which is excluded, hence 335.
    EXPECT_GE(v.handsDelay(), 144);
    EXPECT_LE(v.handsDelay(), 335);
}

// Renders with hands off and fully on, using the same seed. The outputs match up to the hands
// delay and first differ exactly at that sample, so the second hands add nothing earlier.
TEST(Clap, SecondHandsArriveExactlyHandsDelayLate)
{
    Block dry = defaultBlock(Inst::clap), wet = defaultBlock(Inst::clap);
    dry[kHands] = 0.0f;
    wet[kHands] = 1.0f;
    const auto info = hitInfo(1.0f, 19);
    const int delay = triggeredClap(wet, info).handsDelay();
    const auto a = renderVoice(Inst::clap, 48000.0f, dry, info, 2000);
    const auto b = renderVoice(Inst::clap, 48000.0f, wet, info, 2000);
    EXPECT_EQ(firstDifference(a, b), static_cast<size_t>(delay));
}

// The same seed at velocity 1 and 0.1 renders identical samples, so the voice output does not
// scale with velocity.
TEST(Clap, SoundDoesNotDependOnVelocity)
{
    const Block p = defaultBlock(Inst::clap);
    EXPECT_EQ(renderVoice(Inst::clap, 48000.0f, p, hitInfo(1.0f, 8), 4800),
              renderVoice(Inst::clap, 48000.0f, p, hitInfo(0.1f, 8), 4800));
}

// ---- hats -----------------------------------------------------------------------

TEST(Hat, SquareFrequenciesFollowTuneAndSpread)
{
    // Frequencies of the six squares at tune 0 and spread 0.5.
    const float base[] = { 205.3f, 304.4f, 369.6f, 522.7f, 540.0f, 800.0f };
    struct Case
    {
        float tune, spread;
    };
    for (const Case c : { Case { 0.0f, 0.5f }, Case { 12.0f, 0.5f }, Case { -5.0f, 1.0f }, Case { 0.0f, 0.0f } })
    {
        Block p = defaultBlock(Inst::chat);
        p[kv::kTune] = c.tune;
        p[kHatSpread] = c.spread;
        const auto v = triggeredHat(p, hitInfo(1.0f, 5, 0.0f));
        // sp is 0 at spread 0.5, +0.25 at spread 1 and -0.25 at spread 0. Square i is scaled by 1
        // + i × sp / 5, so at spread 1 the top square is raised by 25%: 800 Hz becomes 1000 Hz
        // before tuning.
        const double sp = 0.5 * (c.spread - 0.5);
        for (int i = 0; i < 6; ++i)
        {
            const double expected = base[i] * semitones(c.tune) * (1.0 + i * sp / 5.0);
            // `squareIncrement` is a per-sample phase increment, so multiplying it by the rate
            // gives Hz.
            EXPECT_NEAR(v.squareIncrement(i) * 48000.0, expected, expected * 1e-5)
                << "square " << i << " tune " << c.tune << " spread " << c.spread;
        }
    }
}

// With the third `hitInfo` argument at 0, the partial increments, envelopes and coefficients
// depend on neither velocity nor seed; only the phases change per hit. Setting that argument to 1
// detunes the partials, and changing the spread changes them as well.
TEST(Hat, PartialSetDependsOnlyOnSpreadWhenVariationIsZero)
{
    Block p = defaultBlock(Inst::ohat);
    const auto a = triggeredHat(p, hitInfo(1.0f, 101, 0.0f));
    const auto b = triggeredHat(p, hitInfo(0.3f, 202, 0.0f));
    int samePhase = 0;
    for (int i = 0; i < kv::HatVoice::kNumPartials; ++i)
    {
        EXPECT_EQ(a.partial(i).inc, b.partial(i).inc) << i;
        EXPECT_EQ(a.partial(i).env, b.partial(i).env) << i;
        EXPECT_EQ(a.partial(i).coef, b.partial(i).coef) << i;
        samePhase += a.partial(i).phase == b.partial(i).phase ? 1 : 0;
    }
    // Allows at most one partial whose phase matches by chance.
    EXPECT_LT(samePhase, 2) << "phases are drawn per hit";

    const auto jittered = triggeredHat(p, hitInfo(1.0f, 202, 1.0f));
    EXPECT_NE(jittered.partial(3).inc, b.partial(3).inc) << "variation detunes each hit";

    p[kHatSpread] = 0.3f;
    const auto other = triggeredHat(p, hitInfo(1.0f, 101, 0.0f));
    EXPECT_NE(other.partial(0).inc, a.partial(0).inc);
}

// Partial i lies in its own slice of a logarithmic band from 2800 to 2800 × 5.5 = 15400 Hz, times
// the tune ratio. Each envelope lies between 0.35/√22 and 1/√22.
TEST(Hat, OnePartialInEachOfTwentyTwoLogarithmicSlices)
{
    // At spread 0.5 the partials carry no spread jitter.
    for (float tune : { 0.0f, -7.0f })
    {
        Block p = defaultBlock(Inst::ohat);
        p[kv::kTune] = tune;
        const auto v = triggeredHat(p, hitInfo(1.0f, 9, 0.0f));
        const double P = semitones(tune);
        for (int i = 0; i < kv::HatVoice::kNumPartials; ++i)
        {
            const double f = v.partial(i).inc * 48000.0;
            EXPECT_GE(f, P * 2800.0 * std::pow(5.5, i / 22.0) * (1 - 1e-5)) << "partial " << i;
            EXPECT_LE(f, P * 2800.0 * std::pow(5.5, (i + 1) / 22.0) * (1 + 1e-5)) << "partial " << i;
            EXPECT_GE(v.partial(i).env, 0.35 / std::sqrt(22.0) - 1e-6);
            EXPECT_LE(v.partial(i).env, 1.0 / std::sqrt(22.0) + 1e-6);
        }
    }
}

TEST(Hat, PartialsAtOrAboveFortyFivePercentOfTheRateAreSilent)
{
    // Tune +12 doubles the partials to 5600..30800 Hz; at 96 kHz all of them
    // fit, at 22050 Hz those from 9922.5 Hz up must be muted.
    Block p = defaultBlock(Inst::ohat);
    p[kv::kTune] = 12.0f;
    p[kv::kBlend] = 1.0f;
    const auto wide = triggeredHat(p, hitInfo(1.0f, 9, 0.0f), 96000.0f);
    const auto narrow = triggeredHat(p, hitInfo(1.0f, 9, 0.0f), 22050.0f);
    int silent = 0;
    for (int i = 0; i < kv::HatVoice::kNumPartials; ++i)
    {
        const double f = wide.partial(i).inc * 96000.0;
        ASSERT_GT(f, 0.0);
        if (f >= 0.45 * 22050.0 * (1 + 1e-5))
        {
            EXPECT_EQ(narrow.partial(i).inc, 0.0f) << "partial " << i << " at " << f << " Hz";
            ++silent;
        }
        else if (f < 0.45 * 22050.0 * (1 - 1e-5))
        {
            EXPECT_NEAR(narrow.partial(i).inc * 22050.0, f, f * 1e-5) << "partial " << i;
        }
    }
    // The limit must mute some partials but not all of them: more than five, and fewer than every
    // partial.
    EXPECT_GT(silent, 5);
    EXPECT_LT(silent, kv::HatVoice::kNumPartials);

    // Even with the upper partials muted, the open hat renders finite and audible output at 22050
    // Hz.
    const auto out = renderVoice(Inst::ohat, 22050.0f, p, hitInfo(1.0f, 9), 22050);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(peakAbs(out), 0.01f);
}

// Renders with stick 1 and stick 0 at blend 0 and at blend 1. The stick's difference must be
// audible and the same at both blends to within 1e-5.
TEST(Hat, StickTickIsAddedOutsideTheBlend)
{
    // The stick's contribution is the same whatever the blend.
    std::vector<float> contribution[2];
    for (int b = 0; b < 2; ++b)
    {
        Block with = defaultBlock(Inst::chat), without = defaultBlock(Inst::chat);
        with[kv::kBlend] = without[kv::kBlend] = static_cast<float>(b);
        with[kHatStick] = 1.0f;
        without[kHatStick] = 0.0f;
        const auto x = renderVoice(Inst::chat, 48000.0f, with, hitInfo(1.0f, 31), 960);
        const auto y = renderVoice(Inst::chat, 48000.0f, without, hitInfo(1.0f, 31), 960);
        for (size_t i = 0; i < x.size(); ++i)
            contribution[b].push_back(x[i] - y[i]);
    }
    EXPECT_GT(peakAbs(contribution[0]), 0.01f);
    EXPECT_LT(maxAbsDifference(contribution[0], contribution[1]), 1e-5f);
}

} // namespace
