// The figures' measures against values known from their definitions.

#include "MatchMeasures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

// Noise decaying by 60 dB in t60 seconds, `seconds` long, after `lead` seconds of silence.
std::vector<float> decayingNoise(double t60, double seconds, unsigned seed, double lead = 0.0)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, 0.3f);
    const size_t start = static_cast<size_t>(lead * kRate);
    std::vector<float> x(start + static_cast<size_t>(seconds * kRate), 0.0f);
    for (size_t i = start; i < x.size(); ++i)
        x[i] = n(rng) * static_cast<float>(std::pow(10.0, -3.0 * static_cast<double>(i - start) / kRate / t60));
    return x;
}

std::vector<float> sines(std::initializer_list<double> hz, double seconds)
{
    std::vector<float> x(static_cast<size_t>(seconds * kRate), 0.0f);
    for (size_t i = 0; i < x.size(); ++i)
        for (double f : hz)
            x[i] += static_cast<float>(0.2 * std::sin(2.0 * M_PI * f * static_cast<double>(i) / kRate));
    return x;
}

std::vector<float> scaled(std::vector<float> x, float g)
{
    for (float& v : x)
        v *= g;
    return x;
}

TEST(FigureMeasures, IdenticalSoundsAndGainOrLeadingSilenceAreAtZero)
{
    const auto target = decayingNoise(0.4, 0.6, 1);
    for (const auto& candidate : { target, scaled(target, 0.25f), decayingNoise(0.4, 0.6, 1, 0.013) })
    {
        const auto m = kvbench::measure(target, candidate, kRate);
        EXPECT_NEAR(m.mfcc, 0.0, 1e-3);
        EXPECT_NEAR(m.sc, 0.0, 1e-3);
        EXPECT_NEAR(m.logMag, 0.0, 1e-3);
        EXPECT_NEAR(m.lsd, 0.0, 1e-2);
        EXPECT_NEAR(m.decay, 0.0, 1e-3);
        EXPECT_NEAR(m.centroid, 0.0, 1e-3);
    }
}

TEST(FigureMeasures, AGainGivesTheAnalyticValues)
{
    // Without normalisation: |S| scales by g, so the spectral convergence is
    // |1 - g|, the log magnitude distance |ln g|, the log-spectral distance
    // |20 log10 g| dB; the MFCCs c1..c12 do not see a gain at all (it adds
    // the same constant to every log filter energy, which only c0 holds).
    const auto a = decayingNoise(2.0, 0.5, 2);
    for (float g : { 0.5f, 2.0f, 0.1f })
    {
        const auto b = scaled(a, g);
        double sc = 0, logMag = 0;
        kvbench::stftLoss(a, b, sc, logMag);
        EXPECT_NEAR(sc, std::fabs(1.0 - g), 1e-6) << g;
        EXPECT_NEAR(logMag, std::fabs(std::log(g)), 1e-4) << g;
        EXPECT_NEAR(kvbench::logSpectralDistance(a, b), std::fabs(20.0 * std::log10(g)), 1e-3) << g;
        EXPECT_NEAR(kvbench::mfccDistance(a, b, kRate), 0.0, 1e-4) << g;
    }
    // ...whereas a different sound is far by all of them.
    const auto other = sines({ 300.0 }, 0.5);
    double sc = 0, logMag = 0;
    kvbench::stftLoss(a, other, sc, logMag);
    EXPECT_GT(sc, 0.5);
    EXPECT_GT(logMag, 1.0);
    EXPECT_GT(kvbench::logSpectralDistance(a, other), 10.0);
    EXPECT_GT(kvbench::mfccDistance(a, other, kRate), 10.0);
}

TEST(FigureMeasures, DecayTimeAndCentroidOfKnownSounds)
{
    // Schroeder's curve of an exponential decay falls as the decay does.
    for (double t60 : { 0.2, 0.5, 1.2 })
        EXPECT_NEAR(kvbench::t30(decayingNoise(t60, 2.0 * t60, 3), kRate), t60, 0.03 * t60) << t60;
    EXPECT_EQ(kvbench::t30(std::vector<float>(4800, 0.0f), kRate), 0.0);

    EXPECT_NEAR(kvbench::spectralCentroidHz(sines({ 1000.0 }, 0.5), kRate), 1000.0, 10.0);
    EXPECT_NEAR(kvbench::spectralCentroidHz(sines({ 500.0, 2000.0 }, 0.5), kRate), 1250.0, 15.0);

    // The errors: twice the decay time is 100 % off; an octave up is 12 semitones.
    const auto m = kvbench::measure(decayingNoise(0.3, 1.0, 4), decayingNoise(0.6, 1.0, 4), kRate);
    EXPECT_NEAR(m.decay, 100.0, 8.0);
    const auto c = kvbench::measure(sines({ 1000.0 }, 0.5), sines({ 2000.0 }, 0.5), kRate);
    EXPECT_NEAR(c.centroid, 12.0, 0.2);
}

TEST(FigureMeasures, ACandidateThatRingsOnIsHeard)
{
    // The comparison reaches a quarter second past the target's end, so a
    // tail the target does not have counts.
    const auto target = decayingNoise(0.1, 0.3, 5);
    const auto m = kvbench::measure(target, decayingNoise(1.0, 1.0, 5), kRate);
    EXPECT_GT(m.decay, 200.0);
    EXPECT_GT(m.lsd, 5.0);
    EXPECT_GT(m.logMag, 0.5);
}

} // namespace
