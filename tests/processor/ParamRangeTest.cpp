// kv::toNormalised / kv::fromNormalised are the host parameters' own
// conversions, and kv::Random is juce::Random, bit for bit.

#include "ProcessorTestUtils.h"

#include "model/ParamRange.h"
#include "model/Random.h"

#include <cstring>
#include <limits>

using namespace kvtest;

namespace
{

// Compares bit patterns rather than using ==, so +0.0 and -0.0 count as different and two NaNs
// with equal bits count as the same; the tests demand identical output, not merely equal values.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// Positions across and beyond 0..1: a fine grid, the float neighbours of
// each grid point, the ends, and values outside.
std::vector<float> positions()
{
    std::vector<float> out;
    // The loop gives 2001 grid points, each with its upper and lower float neighbour, which is
    // 6003 values. The nine listed below bring the total to 6012; for example, i = 1 gives 0.0005
    // and the two floats either side of it.
    constexpr int kGrid = 2000;
    for (int i = 0; i <= kGrid; ++i)
    {
        const float x = static_cast<float>(i) / kGrid;
        out.push_back(x);
        // The step toward 2.0 gives the next float up and the step toward -1.0 the next float
        // down. At x = 0 this yields the smallest negative denormal, and at x = 1 a value just
        // above 1.
        out.push_back(std::nextafter(x, 2.0f));
        out.push_back(std::nextafter(x, -1.0f));
    }
    const float inf = std::numeric_limits<float>::infinity();
    // Infinities and values far outside 0..1 check that both conversions treat out-of-range
    // positions the same way, whatever that way is.
    for (float x : { -inf, -1.0f, -1e-30f, 1e-30f, 1e-7f, 0.999999f, 1.5f, 1e30f, inf })
        out.push_back(x);
    return out;
}

// Plain values across and beyond min..max, with the values the host gives
// back for the grid positions (the ones a round trip meets).
std::vector<float> plainValues(const juce::RangedAudioParameter& p, float lo, float hi)
{
    std::vector<float> out;
    constexpr int kGrid = 2000;
    // The sweep reaches 10% past each end. For a range of 0..10 it runs from -1 to 11 in steps of
    // 12 / 2000 = 0.006.
    const float margin = 0.1f * (hi - lo);
    for (int i = 0; i <= kGrid; ++i)
    {
        const float v = lo - margin + (hi - lo + 2.0f * margin) * static_cast<float>(i) / kGrid;
        out.push_back(v);
        // Adds the next float above each grid value, toward the upper end of the sweep.
        out.push_back(std::nextafter(v, hi + margin));
    }
    // The host's own outputs for every position are the values a fromNormalised-then-toNormalised
    // round trip meets.
    for (float x : positions())
        out.push_back(p.convertFrom0to1(x));
    const float inf = std::numeric_limits<float>::infinity();
    // -0.0 sits beside 0.0 because sameBits tells their signs apart.
    for (float v : { -inf, lo, hi, std::nextafter(lo, -inf), std::nextafter(hi, inf), inf, 0.0f, -0.0f })
        out.push_back(v);
    return out;
}

// Compares both conversions of one parameter; returns how many values were compared.
template <class Def>
int compareConversions(const juce::RangedAudioParameter& p, const Def& d, const std::string& id)
{
    int compared = 0;
    // The counter keeps counting past the reporting limit, so the final EXPECT_EQ shows the full
    // total while only a few messages are printed.
    int mismatches = 0;
    for (float x : positions())
    {
        ++compared;
        const float ours = kv::fromNormalised(d, x);
        const float host = p.convertFrom0to1(x);
        // Thanks to &&, mismatches++ runs only when the bits differ. The post-increment compares
        // the old count, so counts 0, 1 and 2 are printed.
        if (!sameBits(ours, host) && mismatches++ < 3)
            ADD_FAILURE() << id << ": fromNormalised(" << x << ") = " << ours << ", host " << host;
    }
    for (float v : plainValues(p, d.min, d.max))
    {
        ++compared;
        const float ours = kv::toNormalised(d, v);
        const float host = p.convertTo0to1(v);
        // Shares the counter with the first loop. With no earlier mismatches, up to six
        // toNormalised failures print; after six or more fromNormalised ones, none do.
        if (!sameBits(ours, host) && mismatches++ < 6)
            ADD_FAILURE() << id << ": toNormalised(" << v << ") = " << ours << ", host " << host;
    }
    EXPECT_EQ(mismatches, 0) << id;
    // The count is 6012 positions plus 10022 plain values (4002 grid, 6012 host, 8 listed), which
    // is 16034 per parameter.
    return compared;
}

} // namespace

TEST(ParamRange, EqualsTheHostParametersBitForBit)
{
    KorvaneProcessor proc;
    int parameters = 0;
    int values = 0;
    const auto& defs = kv::kitDefs();
    // Goes through every instrument's parameter table, then the bus parameters; each one is looked
    // up in the processor by its id.
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& params = defs[static_cast<size_t>(k)].params;
        for (size_t s = 0; s < params.size(); ++s)
        {
            const std::string id = kv::paramId(k, static_cast<int>(s));
            const auto& p = param(proc, id);
            // The host range's skew and interval must equal the model's, or the conversions could
            // not agree; bus parameters check the interval only.
            EXPECT_EQ(p.getNormalisableRange().skew, kv::skewFactor(params[s])) << id;
            EXPECT_EQ(p.getNormalisableRange().interval, params[s].step) << id;
            values += compareConversions(p, params[s], id);
            ++parameters;
        }
    }
    for (const auto& b : kv::busDefs())
    {
        const auto& p = param(proc, b.id);
        EXPECT_EQ(p.getNormalisableRange().interval, b.step) << b.id;
        values += compareConversions(p, b, b.id);
        ++parameters;
    }
    // The count catches loops that skip parameters without failing.
    EXPECT_EQ(parameters, 102);
    // 102 parameters times 16034 values is 1,635,468, well above this floor.
    EXPECT_GT(values, 102 * 10000);
}

TEST(ParamRange, NaNStaysNaNAsInTheHost)
{
    KorvaneProcessor proc;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto& decay = kv::kitDefs()[0].params[kv::kDecay];
    const auto& p = param(proc, kv::paramId(0, kv::kDecay));
    // Only whether each result is NaN is compared here, not its bits.
    EXPECT_EQ(std::isnan(kv::fromNormalised(decay, nan)), std::isnan(p.convertFrom0to1(nan)));
    EXPECT_EQ(std::isnan(kv::toNormalised(decay, nan)), std::isnan(p.convertTo0to1(nan)));
}

TEST(KvRandom, IsJuceRandomForEverySeed)
{
    // The seeds include zero, negatives, both int64 extremes, and values just below and at 2^48.
    const juce::int64 seeds[] = { 0, 1, 2, 42, -1, -77, 123456789012LL, 0x7fffffffffffffffLL,
                                  std::numeric_limits<juce::int64>::min(), 0xffffffffffffLL, 0x1000000000000LL };
    for (juce::int64 seed : seeds)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        juce::Random theirs;
        theirs.setSeed(seed);
        kv::Random ours(seed);
        for (int i = 0; i < 3000; ++i)
        {
            // Cycles through four kinds of call on one shared sequence, 750 of each over 3000
            // steps. A call that consumes the state differently shows up in the calls after it.
            switch (i % 4)
            {
                case 0: ASSERT_EQ(ours.nextInt(), theirs.nextInt()) << i; break;
                case 1: ASSERT_TRUE(sameBits(ours.nextFloat(), theirs.nextFloat())) << i; break;
                // The bound cycles through 1..13. For i = 2, 6, 10, 14 it is 3, 7, 11 and 2.
                case 2: ASSERT_EQ(ours.nextInt(1 + i % 13), theirs.nextInt(1 + i % 13)) << i; break;
                default: ASSERT_EQ(ours.nextInt64(), theirs.nextInt64()) << i; break;
            }
            // Checking the seed after every call pins a divergence to the call that caused it.
            // ASSERT then ends that seed's run.
            ASSERT_EQ(ours.getSeed(), theirs.getSeed()) << i;
        }
    }

    // setSeed starts the sequence again, as juce::Random's does.
    kv::Random ours(5);
    // Advancing once first means that if setSeed kept anything from earlier calls, the next values
    // would differ.
    ours.nextInt();
    ours.setSeed(9);
    juce::Random theirs(9);
    EXPECT_EQ(ours.nextInt(), theirs.nextInt());
}
