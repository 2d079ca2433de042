#pragma once
// Four-lane sine and hyperbolic tangent for the oscillator banks, the strips,
// the room and the tape stage, on the x86-64 baseline (SSE2). Each lane is
// evaluated in double precision and rounded to float once, so every result lies
// within 1 ulp of the correctly rounded float result (tested over every float
// of the ranges the engine uses). Other targets fall back to the C library.

#include <cfloat>
#include <cmath>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define KORVANE_SIMD_SSE2 1
#endif

namespace kv
{

// Valid for |x| <= 7 (n below is at most 2); the engine passes 0 .. 2 pi
// plus one phase step.
constexpr float kSin4MaxInput = 7.0f;

#if KORVANE_SIMD_SSE2
namespace simd_detail
{

// sin(x - n pi) of two doubles: x a float value with |x| <= 7 and n the
// nearest integer to x / pi (or the next one at a near tie), relative error
// below 6e-9.
inline __m128d sinReduced2d(__m128d x, __m128d n)
{
    // r = x - n pi, |r| <= pi / 2 plus a hair. With |n| <= 2, n times pi in
    // double is exact, and its distance from n times the true pi (below 3e-16)
    // is under 3e-9 of any |r| a float can leave: the closest floats to pi and
    // 2 pi lie 8.7e-8 and 1.7e-7 from them.
    const __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, _mm_set1_pd(3.141592653589793)));
    const __m128d r2 = _mm_mul_pd(r, r);

    // sin(r) = r P(r^2), P the degree-4 polynomial closest to sin(r) / r in
    // relative error over |r| <= pi / 2 (Remez exchange): at most 5.4e-9, a
    // tenth of a float ulp, so the one rounding to float keeps the result
    // within 1 ulp of the correctly rounded one. Horner's scheme: the fewest
    // operations (the sines come in long runs of independent calls, which
    // hide its chain). Every float |x| <= 7 gives the same float as Estrin's
    // scheme did, so the choice of scheme leaves every output unchanged.
    __m128d p = _mm_mul_pd(_mm_set1_pd(2.601887730177303e-06), r2);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(-0.00019807411894809537)), r2);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.008333025044843635)), r2);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(-0.16666656679907135)), r2);
    p = _mm_add_pd(p, _mm_set1_pd(0.9999999946832498));
    return _mm_mul_pd(p, r);
}

// e^y of two doubles with 0 <= y <= 60, relative error near 5e-11.
inline __m128d exp2d(__m128d y)
{
    // y = k ln 2 + r with |r| <= ln 2 / 2; ln 2 split in two, the first part
    // short enough that k times it is exact.
    const __m128d kShift = _mm_set1_pd(6755399441055744.0);
    const __m128d t = _mm_add_pd(_mm_mul_pd(y, _mm_set1_pd(1.44269504088896338700)), kShift);
    const __m128d k = _mm_sub_pd(t, kShift);
    const __m128d r = _mm_sub_pd(_mm_sub_pd(y, _mm_mul_pd(k, _mm_set1_pd(6.93147180369123816490e-01))),
                                 _mm_mul_pd(k, _mm_set1_pd(1.90821492927058770002e-10)));

    // The degree-7 polynomial closest to e^r in relative error over
    // |r| <= ln 2 / 2 (Remez exchange): at most 4.1e-11. Horner's scheme;
    // every float tanh4 takes gives the same float as Estrin's scheme did.
    __m128d p = _mm_mul_pd(_mm_set1_pd(0.00019775161517702393), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.0013948192324021646)), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.00833356115949103)), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.04166622529184727)), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.1666666512543542)), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(0.5000000104583612)), r);
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(1.000000000243244)), r);
    p = _mm_add_pd(p, _mm_set1_pd(0.9999999999616589));

    // 2^k from its exponent bits: the low bits of t hold k.
    const __m128i kBits = _mm_sub_epi64(_mm_castpd_si128(t), _mm_castpd_si128(kShift));
    const __m128d scale = _mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(kBits, _mm_set1_epi64x(1023)), 52));
    return _mm_mul_pd(p, scale);
}

// tanh of two doubles 0 <= a < 1/16: the odd Taylor series to a^9 (the next
// term lies below 1e-14 relative).
inline __m128d tanhSeries2d(__m128d a)
{
    // Horner's scheme; every float below 1/16 gives the same float as
    // Estrin's scheme did.
    const __m128d a2 = _mm_mul_pd(a, a);
    __m128d p = _mm_mul_pd(_mm_set1_pd(2.1869488536155202822e-02), a2);           // 62 / 2835
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(-5.3968253968253968254e-02)), a2); // -17 / 315
    p = _mm_mul_pd(_mm_add_pd(p, _mm_set1_pd(1.3333333333333333333e-01)), a2);  // 2 / 15
    p = _mm_add_pd(p, _mm_set1_pd(-3.3333333333333333333e-01));                 // -1 / 3
    return _mm_add_pd(_mm_mul_pd(_mm_mul_pd(p, a2), a), a);
}

// tanh of two doubles, relative error below 1e-9; the sign is carried over
// exactly, so tanh(-x) = -tanh(x).
inline __m128d tanh2d(__m128d x)
{
    const __m128d signBit = _mm_set1_pd(-0.0);
    const __m128d sign = _mm_and_pd(x, signBit);
    // Beyond 20, tanh is 1 to far more than float precision (a NaN passes on).
    const __m128d a = _mm_min_pd(_mm_set1_pd(20.0), _mm_andnot_pd(signBit, x));
    const __m128d useSmall = _mm_cmplt_pd(a, _mm_set1_pd(0.0625));
    const int small = _mm_movemask_pd(useSmall);

    if (small == 3) // quiet signals: both lanes on the series
        return _mm_or_pd(tanhSeries2d(a), sign);

    // Otherwise 1 - 2 / (e^2a + 1); the cancellation costs at most a factor 16.
    const __m128d e = exp2d(_mm_add_pd(a, a));
    const __m128d large = _mm_sub_pd(_mm_set1_pd(1.0), _mm_div_pd(_mm_set1_pd(2.0), _mm_add_pd(e, _mm_set1_pd(1.0))));
    if (small == 0) // loud signals: neither lane needs the series
        return _mm_or_pd(large, sign);

    const __m128d v = _mm_or_pd(_mm_and_pd(useSmall, tanhSeries2d(a)), _mm_andnot_pd(useSmall, large));
    return _mm_or_pd(v, sign);
}

} // namespace simd_detail

namespace simd_detail
{
// Sine of the low two lanes, or of all four, |x| <= kSin4MaxInput; without
// the high lanes they come out as zeros.
template <bool kAllLanes>
inline __m128 sinLanes(__m128 x)
{
    // n = nearest integer to x / pi, by the 1.5 * 2^23 rounding trick in float
    // (round to nearest, the default mode); the low bits of t hold n. Near a
    // tie the float product may pick the other neighbour, which only moves r
    // by at most 1e-5 past pi / 2, still inside the polynomial's range.
    const __m128 kShift = _mm_set1_ps(12582912.0f);
    const __m128 t = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(0.318309886f)), kShift);
    const __m128 n = _mm_sub_ps(t, kShift);
    const __m128d lo = sinReduced2d(_mm_cvtps_pd(x), _mm_cvtps_pd(n));
    // sin(r + n pi) = (-1)^n sin(r): move bit 0 of n to the sign bit; exact after rounding too.
    const __m128 flip = _mm_castsi128_ps(_mm_slli_epi32(_mm_castps_si128(t), 31));
    if constexpr (kAllLanes)
    {
        const __m128d hi = sinReduced2d(_mm_cvtps_pd(_mm_movehl_ps(x, x)), _mm_cvtps_pd(_mm_movehl_ps(n, n)));
        return _mm_xor_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)), flip);
    }
    else
    {
        const __m128 lowLanes = _mm_castsi128_ps(_mm_set_epi32(0, 0, -1, -1));
        return _mm_xor_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_setzero_ps()), _mm_and_ps(flip, lowLanes));
    }
}
} // namespace simd_detail

// Sine of four floats, |x| <= kSin4MaxInput.
inline __m128 sin4(__m128 x)
{
    return simd_detail::sinLanes<true>(x);
}

// sin4 on the low two lanes only (their values are the ones sin4 gives);
// the high two lanes come out as zeros.
inline __m128 sin4Low(__m128 x)
{
    return simd_detail::sinLanes<false>(x);
}

// a where mask is set, b elsewhere, lane by lane.
inline __m128 select4(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b));
}

// flushTiny on four lanes: keeps y only where 1e-20 <= |y| <= FLT_MAX (false
// for a NaN), so every lane gets exactly what flushTiny gives it.
inline __m128 flushTiny4(__m128 y)
{
    const __m128 mag = _mm_and_ps(y, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 keep = _mm_and_ps(_mm_cmpge_ps(mag, _mm_set1_ps(1e-20f)), _mm_cmple_ps(mag, _mm_set1_ps(FLT_MAX)));
    return _mm_and_ps(y, keep);
}

// tanh of four floats, any finite value or infinity.
inline __m128 tanh4(__m128 x)
{
    // Quiet signals, all four lanes below 1/16 (most of the room's and the
    // bus's work): the series on |x| and the four signs put back at once, the
    // same values tanh2d gives. A NaN fails the test and goes the long way.
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 a = _mm_andnot_ps(signBit, x);
    if (_mm_movemask_ps(_mm_cmplt_ps(a, _mm_set1_ps(0.0625f))) == 0xF)
    {
        __m128d lo = _mm_cvtps_pd(a);
        __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        // Below 2^-12 the series moves |x| by less than |x| 2^-25, under half
        // the gap to the next float down, so it rounds back to |x|: only the
        // conversions are left, which also flush a denormal as the series would.
        if (_mm_movemask_ps(_mm_cmplt_ps(a, _mm_set1_ps(0.000244140625f))) != 0xF)
        {
            lo = simd_detail::tanhSeries2d(lo);
            hi = simd_detail::tanhSeries2d(hi);
        }
        return _mm_or_ps(_mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)), _mm_and_ps(signBit, x));
    }
    const __m128d lo = simd_detail::tanh2d(_mm_cvtps_pd(x));
    const __m128d hi = simd_detail::tanh2d(_mm_cvtps_pd(_mm_movehl_ps(x, x)));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}
#endif

// Sine of four floats in memory (in and out may be the same array).
inline void sin4(const float* in, float* out)
{
#if KORVANE_SIMD_SSE2
    _mm_storeu_ps(out, sin4(_mm_loadu_ps(in)));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = std::sin(in[i]);
#endif
}

// tanh of four floats in memory (in and out may be the same array).
inline void tanh4(const float* in, float* out)
{
#if KORVANE_SIMD_SSE2
    _mm_storeu_ps(out, tanh4(_mm_loadu_ps(in)));
#else
    for (int i = 0; i < 4; ++i)
        out[i] = std::tanh(in[i]);
#endif
}

namespace simd_detail
{
// Applies a four-lane function to n floats in memory, the last partial group
// through a zero-padded copy. Each value gets exactly what the four-lane
// function gives it, whatever its neighbours.
template <class Fn4>
inline void overBlock(Fn4 fn, const float* in, float* out, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        fn(in + i, out + i);
    if (i < n)
    {
        float t[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int j = i; j < n; ++j)
            t[j - i] = in[j];
        fn(t, t);
        for (int j = i; j < n; ++j)
            out[j] = t[j - i];
    }
}
} // namespace simd_detail

// Sine of n floats in memory (in and out may be the same array).
inline void sinBlock(const float* in, float* out, int n)
{
    simd_detail::overBlock([](const float* a, float* b) { sin4(a, b); }, in, out, n);
}

// tanh of n floats in memory (in and out may be the same array).
inline void tanhBlock(const float* in, float* out, int n)
{
    simd_detail::overBlock([](const float* a, float* b) { tanh4(a, b); }, in, out, n);
}

} // namespace kv
