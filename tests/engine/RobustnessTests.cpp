// Every parameter at its limits, and random settings, at the common sample
// rates: the kit's output must stay finite and within the soft clip's +-1.

#include "AudioChecks.h"

#include "render/RenderHit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace
{

using kv::Inst;
using namespace kvtest;

// Used by the random-settings test; the limits test runs only at 22050 and 96000 Hz.
const float kRates[] = { 22050.0f, 44100.0f, 48000.0f, 96000.0f };

// Finite and within +-1 in both channels; returns the peak.
float checkBounded(const kv::Rendered& r, const std::string& what)
{
    // Stops at the first bad sample, so each render reports at most one failure, and returns the
    // peak found up to that point.
    float peak = 0.0f;
    for (size_t i = 0; i < r.size(); ++i)
    {
        const float l = r.left[i], rr = r.right[i];
        if (!std::isfinite(l) || !std::isfinite(rr) || std::fabs(l) > 1.0f || std::fabs(rr) > 1.0f)
        {
            ADD_FAILURE() << what << ": sample " << i << " is " << l << ", " << rr;
            return peak;
        }
        peak = std::max(peak, std::max(std::fabs(l), std::fabs(rr)));
    }
    return peak;
}

class ParameterLimits : public ::testing::TestWithParam<std::tuple<Inst, float>>
{
};

TEST_P(ParameterLimits, EachParameterAtItsMinimumAndMaximum)
{
    const auto [inst, sr] = GetParam();
    const int k = kv::instIndex(inst);
    const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
    for (size_t s = 0; s < defs.size(); ++s)
        for (const bool atMax : { false, true })
        {
            kv::KitParams p = kv::KitParams::defaults();
            // Only this one parameter sits at its extreme; every other slot keeps its default.
            p[slotOf(inst, static_cast<int>(s))] = atMax ? defs[s].max : defs[s].min;
            const std::string what = kv::paramId(k, static_cast<int>(s)) + (atMax ? " at max" : " at min");
            // Half a second at the low rate, a quarter at the high one: the
            // same number of samples, and enough for any instability to show.
            const kv::Rendered r = kv::renderHit(p, inst, sr, 1.0f, sr < 48000.0f ? 0.5f : 0.25f, false, 1);
            // An empty render would pass the bounds check trivially, so it is rejected first.
            ASSERT_FALSE(r.empty()) << what;
            checkBounded(r, what);
        }
}

INSTANTIATE_TEST_SUITE_P(
    Instruments, ParameterLimits,
    ::testing::Combine(::testing::Values(Inst::kick, Inst::snare, Inst::clap, Inst::tom, Inst::chat, Inst::ohat),
                       ::testing::Values(22050.0f, 96000.0f)),
    [](const ::testing::TestParamInfo<std::tuple<Inst, float>>& info) {
        // Builds the test name from the instrument's id, "At" and the rate as a whole number.
        return std::string(kv::kitDefs()[static_cast<size_t>(std::get<0>(info.param))].id) + "At"
               + std::to_string(static_cast<int>(std::get<1>(info.param)));
    });

TEST(RandomSettings, EveryInstrumentStaysBoundedAtEveryRate)
{
    // A fixed seed makes every random snapshot, velocity and render seed the same on each run.
    std::mt19937 gen(20240611);
    const auto uniform = [&gen](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(gen); };
    for (int round = 0; round < 1; ++round)
        for (float sr : kRates)
            for (int k = 0; k < kv::kNumInsts; ++k)
            {
                kv::KitParams p;
                // Each instrument parameter is drawn uniformly from its catalogue range, not only
                // the parameters of the instrument under test.
                for (int j = 0; j < kv::kNumInsts; ++j)
                    for (size_t s = 0; s < kv::kitDefs()[static_cast<size_t>(j)].params.size(); ++s)
                    {
                        const auto& d = kv::kitDefs()[static_cast<size_t>(j)].params[s];
                        p[slotOf(static_cast<Inst>(j), static_cast<int>(s))] = uniform(d.min, d.max);
                    }
                // The output level is drawn in dB and stored as a linear factor; every other bus
                // value is stored as drawn.
                for (const auto& b : kv::busDefs())
                    p[b.index] = b.index == kv::kOutLevel ? kv::decibelsToGain(uniform(b.min, b.max))
                                                          : uniform(b.min, b.max);
                const float velocity = uniform(0.0f, 1.0f);
                const std::string what = std::string(kv::kitDefs()[static_cast<size_t>(k)].id) + " at "
                                         + std::to_string(static_cast<int>(sr)) + " Hz, round "
                                         + std::to_string(round);
                // One second with humanize on; the render seed comes from the same generator, so
                // each render gets its own seed.
                const kv::Rendered r = kv::renderHit(p, static_cast<Inst>(k), sr, velocity, 1.0f, true,
                                                     static_cast<unsigned>(gen()));
                checkBounded(r, what);
            }
}

} // namespace
