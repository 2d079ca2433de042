// The master bus's glue compressor on its own: the gain it settles to, its
// envelope's times, and its ramped path against its constant one.

#include "engine/GlueCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

constexpr float kSr = 48000.0f;

kv::GlueCompressor makeGlue(float thresholdDb, float ratio, float makeupDb)
{
    kv::GlueCompressor glue;
    glue.prepare(kSr);
    kv::GlueCompressor::Settings s;
    s.thresholdDb = thresholdDb;
    s.ratio = ratio;
    s.makeupDb = makeupDb;
    glue.setSettings(s);
    return glue;
}

double toDb(double gain) { return 20.0 * std::log10(gain); }

TEST(GlueCompressor, ASteadyLevelSettlesAtTheRatiosLevel)
{
    struct Case
    {
        float thresholdDb, ratio, makeupDb, inputDb;
        double outputDb; // threshold + (input - threshold) / ratio + make-up, or input + make-up below
    };
    const Case cases[] = {
        { -12.0f, 4.0f, 0.0f, -6.0f, -10.5 },
        { -24.0f, 4.0f, 8.4f, -6.0f, -11.1 }, // the kit's glue at its full amount
        { -20.0f, 2.0f, 0.0f, -2.0f, -11.0 },
        { -20.0f, 1.0f, 0.0f, -6.0f, -6.0 },  // 1:1 leaves the level alone
        { -6.0f, 4.0f, 3.0f, -12.0f, -9.0 },  // below the threshold: only the make-up
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "threshold " << c.thresholdDb << " dB, " << c.ratio << ":1, make-up "
                                        << c.makeupDb << " dB, input " << c.inputDb << " dB");
        kv::GlueCompressor glue = makeGlue(c.thresholdDb, c.ratio, c.makeupDb);
        // A steady level on the left and a quieter one of the other sign on
        // the right: the louder side sets the gain of both.
        const float level = static_cast<float>(std::pow(10.0, c.inputDb / 20.0));
        std::vector<float> left, right;
        for (int block = 0; block < 200; ++block) // 1 s, far longer than the 140 ms release
        {
            left.assign(240, level);
            right.assign(240, -0.25f * level);
            glue.process(left.data(), right.data(), 240);
        }
        // A steady envelope stops a few ulps short of the level, where its
        // step rounds to nothing.
        EXPECT_NEAR(glue.envelope(), level, 1e-4 * level);
        EXPECT_NEAR(toDb(left.back() / level), c.outputDb - c.inputDb, 1e-3);
        EXPECT_NEAR(toDb(right.back() / (-0.25 * level)), c.outputDb - c.inputDb, 1e-3);
    }
}

TEST(GlueCompressor, TheEnvelopeRisesWithTheAttackAndFallsWithTheRelease)
{
    kv::GlueCompressor glue;
    glue.prepare(kSr);
    kv::GlueCompressor::Settings s;
    s.attackSeconds = 0.002f;
    s.releaseSeconds = 0.05f;
    glue.setSettings(s);
    const auto feed = [&](float value, float seconds) {
        std::vector<float> left(static_cast<size_t>(seconds * kSr), value), right = left;
        glue.process(left.data(), right.data(), static_cast<int>(left.size()));
    };

    // One time constant covers 1 - 1/e of a step.
    feed(1.0f, s.attackSeconds);
    EXPECT_NEAR(glue.envelope(), 1.0 - std::exp(-1.0), 1e-3);
    feed(1.0f, 0.1f);
    EXPECT_NEAR(glue.envelope(), 1.0, 1e-4);
    feed(0.0f, s.releaseSeconds);
    EXPECT_NEAR(glue.envelope(), std::exp(-1.0), 1e-3);

    glue.reset();
    EXPECT_EQ(glue.envelope(), 0.0f);
}

// A hit's shape: a loud attack well above the threshold decaying far below
// it, so that both the level computation and the quiet shortcut run.
std::vector<float> decayingBurst(int n, float sign)
{
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = sign * 1.5f * std::exp(-i / 1000.0f) * std::sin(0.05f * static_cast<float>(i));
    return x;
}

TEST(GlueCompressor, TheRampedPathWithSteadyValuesIsTheBlockPath)
{
    const int n = 24000;
    const float thresholdDb = -18.0f;
    kv::GlueCompressor a = makeGlue(thresholdDb, 4.0f, 6.0f);
    kv::GlueCompressor b = a;
    std::vector<float> aL = decayingBurst(n, 1.0f), aR = decayingBurst(n, -0.7f);
    const std::vector<float> input = aL;
    std::vector<float> bL = aL, bR = aR;
    const std::vector<float> thresholds(static_cast<size_t>(n), thresholdDb);
    const std::vector<float> makeups(static_cast<size_t>(n), b.makeupGain());

    // Blocks of uneven sizes, some past 64 samples and some not a multiple of four.
    const int sizes[] = { 1, 3, 64, 65, 7, 200, 4, 63 };
    int done = 0;
    for (int k = 0; done < n; ++k)
    {
        const int m = std::min(sizes[k % 8], n - done);
        a.process(aL.data() + done, aR.data() + done, m);
        b.processRamped(bL.data() + done, bR.data() + done, m, thresholds.data() + done, makeups.data() + done);
        done += m;
    }
    ASSERT_EQ(aL, bL);
    ASSERT_EQ(aR, bR);
    EXPECT_EQ(a.envelope(), b.envelope());
    // Both regimes ran: once the envelope has caught up with the burst it
    // takes far more than the make-up gives; the tail, far below the
    // threshold, gets the make-up alone.
    const auto peak = [](const std::vector<float>& x) {
        float p = 0.0f;
        for (size_t i = 1000; i < 2000; ++i)
            p = std::max(p, std::fabs(x[i]));
        return p;
    };
    EXPECT_LT(peak(aL), 0.6f * peak(input));
    EXPECT_EQ(aL.back(), input.back() * a.makeupGain());
}

TEST(GlueCompressor, TheRampedPathTakesEachSamplesOwnThresholdAndMakeup)
{
    kv::GlueCompressor glue = makeGlue(-12.0f, 4.0f, 0.0f);
    std::vector<float> left(48000, 0.5f), right = left;
    glue.process(left.data(), right.data(), 48000);
    const double env = glue.envelope();
    ASSERT_NEAR(env, 0.5, 1e-4);

    // The threshold drops from 0 dB, where 0.5 is far below it, to -12 dB
    // halfway; the make-up rises from 0 dB to 6 dB.
    const int n = 64;
    std::vector<float> thresholds(n, 0.0f), makeups(n, 1.0f);
    for (int j = n / 2; j < n; ++j)
    {
        thresholds[static_cast<size_t>(j)] = -12.0f;
        makeups[static_cast<size_t>(j)] = 2.0f;
    }
    left.assign(n, 0.5f);
    right.assign(n, 0.5f);
    glue.processRamped(left.data(), right.data(), n, thresholds.data(), makeups.data());
    const double compressed = 0.5 * std::pow(10.0, -0.75 * (toDb(env) + 12.0) / 20.0);
    for (int j = 0; j < n; ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_NEAR(left[static_cast<size_t>(j)], j < n / 2 ? 0.5 : 2.0 * compressed, 2e-6);
        EXPECT_EQ(right[static_cast<size_t>(j)], left[static_cast<size_t>(j)]);
    }
}

} // namespace
