// The four-lane sine against the correctly rounded float sine, over every float
// the engine can pass to it and a sample of the rest of its valid range.

#include "engine/SimdMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>


namespace
{

std::uint32_t bitsOf(float x)
{
    std::uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

float floatOf(std::uint32_t b)
{
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Distance in units in the last place; +0 and -0 are one point.
std::uint64_t ulpDistance(float a, float b)
{
    const auto ordered = [](float x) -> std::int64_t {
        const std::uint32_t b = bitsOf(x);
        return (b & 0x80000000u) ? -static_cast<std::int64_t>(b & 0x7FFFFFFFu) : static_cast<std::int64_t>(b);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return static_cast<std::uint64_t>(d < 0 ? -d : d);
}

using Fn4 = void (*)(const float*, float*);
using Exact = double (*)(double);

// Checks the floats with bit patterns first, first + stride, ... up to last
// (both of one sign), four at a time, against the double result rounded to
// float. Returns the largest distance seen.
std::uint64_t worstOver(Fn4 fn, Exact exact, std::uint32_t first, std::uint32_t last, std::uint32_t stride,
                        float& worstInput)
{
    std::uint64_t worst = 0;
    float in[4], out[4];
    for (std::uint64_t b = first; b <= last;)
    {
        int n = 0;
        for (; n < 4 && b <= last; ++n, b += stride)
            in[n] = floatOf(static_cast<std::uint32_t>(b));
        for (int i = n; i < 4; ++i)
            in[i] = in[0];
        fn(in, out);
        for (int i = 0; i < n; ++i)
        {
            const float want = static_cast<float>(exact(static_cast<double>(in[i])));
            const std::uint64_t d = ulpDistance(out[i], want);
            if (d > worst)
            {
                worst = d;
                worstInput = in[i];
            }
        }
    }
    return worst;
}

TEST(SimdSin, WithinOneUlpForEveryFloatTheEngineUses)
{
    // Phases times 2 pi, and the room's LFO phase, lie in 0 .. 2 pi plus one step.
    float at = 0.0f;
    const std::uint64_t worst = worstOver(kv::sin4, std::sin, 0u, bitsOf(6.5f), 1u, at);
    EXPECT_LE(worst, 1u) << "at " << at;
}

TEST(SimdSin, WithinOneUlpOverTheRestOfItsRange)
{
    struct Range { float from, to; std::uint32_t stride; };
    const Range ranges[] = {
        { 6.5f, kv::kSin4MaxInput, 1u },
        { -0.0f, -kv::kSin4MaxInput, 89u }, // negative floats: bit patterns grow with magnitude
    };
    for (const auto& r : ranges)
    {
        float at = 0.0f;
        const std::uint64_t worst = worstOver(kv::sin4, std::sin, bitsOf(r.from), bitsOf(r.to), r.stride, at);
        EXPECT_LE(worst, 1u) << "at " << at;
    }
}

#if KORVANE_SIMD_SSE2
TEST(SimdSin, LowTwoLanesMatchTheFullSineBitForBit)
{
    // Every 61st float of [-7, 7], two at a time in the low lanes.
    for (const float sign : { 1.0f, -1.0f })
        for (std::uint32_t b = 0; b <= bitsOf(7.0f); b += 122u)
        {
            const __m128 x = _mm_setr_ps(sign * floatOf(b), sign * floatOf(b + 61u), 1.0f, 2.0f);
            alignas(16) float full[4], low[4];
            _mm_store_ps(full, kv::sin4(x));
            _mm_store_ps(low, kv::sin4Low(x));
            ASSERT_EQ(bitsOf(low[0]), bitsOf(full[0])) << "sin(" << sign * floatOf(b) << ")";
            ASSERT_EQ(bitsOf(low[1]), bitsOf(full[1])) << "sin(" << sign * floatOf(b + 61u) << ")";
            ASSERT_EQ(bitsOf(low[2]), 0u);
            ASSERT_EQ(bitsOf(low[3]), 0u);
        }
}
#endif

TEST(SimdSin, KeepsZeroAndOddSymmetry)
{
    const float in[4] = { 0.0f, 1.0f, -1.0f, 3.14159265f };
    float out[4];
    kv::sin4(in, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], -out[2]);
    EXPECT_LT(out[3], 0.0f); // the float nearest pi lies just above it
    EXPECT_GT(out[3], -1e-6f);
}

// tanh is odd by construction (the sign is copied), so every non-negative float
// below 10 is checked and the rest of the line sampled; from about 9.01 on the
// float result is 1.
TEST(SimdTanh, WithinOneUlpForEveryFloatUpToTen)
{
    float at = 0.0f;
    const std::uint64_t worst = worstOver(kv::tanh4, std::tanh, 0u, bitsOf(10.0f), 1u, at);
    EXPECT_LE(worst, 1u) << "at " << at;
}

TEST(SimdTanh, WithinOneUlpOverTheRestOfTheLine)
{
    struct Range { float from, to; std::uint32_t stride; };
    const Range ranges[] = {
        { 10.0f, std::numeric_limits<float>::infinity(), 101u },
        { -0.0f, -std::numeric_limits<float>::infinity(), 89u },
    };
    for (const auto& r : ranges)
    {
        float at = 0.0f;
        const std::uint64_t worst = worstOver(kv::tanh4, std::tanh, bitsOf(r.from), bitsOf(r.to), r.stride, at);
        EXPECT_LE(worst, 1u) << "at " << at;
    }
}

#if KORVANE_SIMD_SSE2
TEST(SimdTanh, QuietLanesGetTheSameBitsAloneAsBesideALoudLane)
{
    // Four lanes below 1/16 take a shorter path than a group with a loud lane
    // in it, and four below 2^-12 a shorter one still; each lane's value must
    // not depend on which path its group took, with denormals kept or flushed
    // (the engine renders with them flushed). Every 97th float of either sign
    // below 1/16, zeros and denormals included.
    const unsigned int saved = _mm_getcsr();
    for (const unsigned int mode : { 0u, 0x8040u }) // as is; flush-to-zero and denormals-are-zero
    {
        _mm_setcsr((saved & ~0x8040u) | mode);
        // The inputs are built from bits: arithmetic on them here would already flush them.
        for (const std::uint32_t sign : { 0u, 0x80000000u })
        {
            for (std::uint32_t b = 0; b < bitsOf(0.0625f); b += 97u)
            {
                const float x = floatOf(b | sign);
                const float smaller = floatOf((b >> 1) | sign);
                const float quiet[4] = { x, smaller, floatOf((b >> 2) | sign), floatOf(b | (sign ^ 0x80000000u)) };
                const float mixed[4] = { x, smaller, sign != 0u ? -0.5f : 0.5f, quiet[3] };
                float alone[4], beside[4];
                kv::tanh4(quiet, alone);
                kv::tanh4(mixed, beside);
                for (int i : { 0, 1, 3 })
                {
                    EXPECT_EQ(bitsOf(alone[i]), bitsOf(beside[i])) << "tanh(" << quiet[i] << "), mode " << mode;
                    if (bitsOf(alone[i]) != bitsOf(beside[i]))
                    {
                        _mm_setcsr(saved);
                        return;
                    }
                }
            }
        }
    }
    _mm_setcsr(saved);
}
#endif

TEST(SimdTanh, IsOddAndPassesNaNOn)
{
    const float in[4] = { 0.3f, -0.3f, std::numeric_limits<float>::quiet_NaN(), -0.0f };
    float out[4];
    kv::tanh4(in, out);
    EXPECT_EQ(out[0], -out[1]);
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(bitsOf(out[3]), bitsOf(-0.0f));
}

} // namespace
