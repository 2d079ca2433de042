#include "Reverb.h"

#include "Dsp.h"
#include "SimdMath.h"

#include <cstdint>

namespace kv
{

namespace
{
constexpr double kLineTimes[Reverb::kNumLines] = { 0.043, 0.035, 0.053, 0.061 }; // s
constexpr float kLfoStart[Reverb::kNumLines] = { 0.0f, 1.7f, 3.4f, 5.1f };      // rad
constexpr double kLfoRadPerSecond = 5.0265484;  // 2 pi * 0.8 Hz
constexpr float kModDepth = 2.5f;               // samples
constexpr float kDampCutoff = 5550.0f;          // Hz
} // namespace

void Reverb::prepare(double sr)
{
    sampleRate = sr;
    lineSize = static_cast<int>(0.12 * sr) + 8; // room for 120 ms plus the modulation
    for (int i = 0; i < kNumLines; ++i)
    {
        lines[i].assign(static_cast<size_t>(lineSize), 0.0f);
        writePos[i] = 0;
        baseDelay[i] = static_cast<float>(sr * kLineTimes[i]);
        delay[i] = baseDelay[i];
        dampState[i] = 0.0f;
        lfoPhase[i] = kLfoStart[i];
    }
    lfoIncrement = static_cast<float>(kLfoRadPerSecond / sr);
}

void Reverb::setRoom(float size, float decay, float sr)
{
    const float s = clamp01(size);
    const float d = clamp01(decay);
    feedback = 0.5f + 0.48f * d;
    const float coef = std::exp(-kTwoPi * std::min(0.49f * sr, kDampCutoff) / sr);
    const float maxDelay = static_cast<float>(lineSize - 6);
    for (int i = 0; i < kNumLines; ++i)
    {
        dampCoef[i] = coef;
        delay[i] = std::min(std::max(baseDelay[i] * (0.5f + 1.3f * s), 8.0f), maxDelay);
    }
}

StereoSample Reverb::processSample(float in)
{
    const float len = static_cast<float>(lineSize);
    float D[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
    {
        lfoPhase[i] += lfoIncrement;
        if (lfoPhase[i] > kTwoPi)
            lfoPhase[i] -= kTwoPi;
    }
    float lfo[kNumLines];
    static_assert(kNumLines == 4, "one lane per line");
    sin4(lfoPhase, lfo);
    for (int i = 0; i < kNumLines; ++i)
    {
        float r = static_cast<float>(writePos[i]) - delay[i] - kModDepth * lfo[i];
        // The delays keep the read point within one line length of the write
        // position, where fmod would return r unchanged; it stays as a guard.
        if (!(r > -len && r < len))
            r = std::fmod(r, len);
        if (r < 0.0f)
            r += len;
        int j = static_cast<int>(r);
        if (j >= lineSize)
        {
            // A tiny negative remainder can round up to the line length: that is index 0.
            j = 0;
            r = 0.0f;
        }
        int next = j + 1;
        if (next >= lineSize)
            next -= lineSize;
        const float* line = lines[i].data();
        D[i] = line[j] + (line[next] - line[j]) * (r - static_cast<float>(j));
    }

    const float m[kNumLines] = {
        0.5f * (D[0] + D[1] + D[2] + D[3]),
        0.5f * (D[0] - D[1] + D[2] - D[3]),
        0.5f * (D[0] + D[1] - D[2] - D[3]),
        0.5f * (D[0] - D[1] - D[2] + D[3]),
    };

    float sat[kNumLines];
    for (int i = 0; i < kNumLines; ++i)
    {
        dampState[i] = dampCoef[i] * dampState[i] + (1.0f - dampCoef[i]) * m[i];
        sat[i] = 0.6f * (feedback * dampState[i] + in);
    }
    tanh4(sat, sat); // one lane per line
    for (int i = 0; i < kNumLines; ++i)
    {
        const float w = flushTiny(1.6667f * sat[i]);
        lines[i][static_cast<size_t>(writePos[i])] = w;
        if (++writePos[i] >= lineSize)
            writePos[i] = 0;
    }

    return { flushTiny(0.5f * (D[0] + D[2])), flushTiny(0.5f * (D[1] + D[3])) };
}

bool Reverb::delaysInRange() const
{
    const float maxDelay = static_cast<float>(lineSize - 6);
    // The phase bounds keep the LFO inside sin4's range (|x| <= 7) over a
    // whole group: each step wraps a phase beyond 2 pi back below 1.
    if (!(std::fabs(lfoIncrement) <= 0.5f))
        return false;
    for (int i = 0; i < kNumLines; ++i)
        if (!(delay[i] >= 8.0f && delay[i] <= maxDelay && std::fabs(lfoPhase[i]) <= kTwoPi + 0.5f))
            return false;
    return true;
}

void Reverb::processBlock(const float* send, float* outL, float* outR, int n)
{
    int s = 0;
    if (delaysInRange())
        for (; s + 4 <= n; s += 4)
            processGroup(send + s, outL + s, outR + s);
    for (; s < n; ++s)
    {
        const StereoSample o = processSample(send[s]);
        outL[s] = o.left;
        outR[s] = o.right;
    }
}

// Four samples of processSample, reordered without changing any result.
//
// Reads first: with w the write position of a sample, a delay d in [8, L - 6]
// (L = lineSize) and the modulation within +-2.5 samples, the read point
// r = w - d - 2.5 lfo lies in [w - L + 3.5, w - 5.5]. (Float rounding is
// monotonic and both ends are exact, so the computed r stays inside too.) The
// two taps, floor(r) and the one after it, are therefore at least 5 samples
// behind the write position and, modulo L, at least 3 ahead of it, while the
// earlier samples of a group of four wrote 1 to 3 samples behind it. No write
// of a group touches a tap of a later sample of the group, so all four
// samples' taps can be read before any of the four samples is written.
//
// The same range gives |r| < L (w lies in [0, L - 1]), where processSample's
// fmod would return r unchanged, so the block path leaves it out; the wrap
// into [0, L) and the interpolation are the same operations.
//
// Then the damping chain runs in sample order (it is the only state carried
// from sample to sample apart from the LFO phases), and the four tanh4 calls,
// which do not depend on each other, follow with the writes.
//
// The four lines sit in the four lanes; every lane operation is the same IEEE
// single-precision operation, in the same order, as processSample's scalar code.
void Reverb::processGroup(const float* send, float* outL, float* outR)
{
#if KORVANE_SIMD_SSE2
    static_assert(kNumLines == 4, "one lane per line");
    float* const line[kNumLines] = { lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data() };
    const __m128 zero = _mm_setzero_ps();
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128 increment = _mm_set1_ps(lfoIncrement);
    const __m128 depth = _mm_set1_ps(kModDepth);
    const __m128 len = _mm_set1_ps(static_cast<float>(lineSize));
    const __m128i size = _mm_set1_epi32(lineSize);
    const __m128i last = _mm_set1_epi32(lineSize - 1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128 lineDelay = _mm_loadu_ps(delay);
    const auto select = [](__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); };

    __m128 phase = _mm_loadu_ps(lfoPhase);
    __m128i pos = _mm_loadu_si128(reinterpret_cast<const __m128i*>(writePos));
    alignas(16) float D[4][kNumLines];   // [sample][line]
    alignas(16) int at[4][kNumLines];    // write positions
    // The four samples' LFO values first: they depend only on the phase
    // chain, and four independent sin4 calls in a row overlap well.
    __m128 lfo[4];
    for (int k = 0; k < 4; ++k)
    {
        phase = _mm_add_ps(phase, increment);
        phase = select(_mm_cmpgt_ps(phase, twoPi), _mm_sub_ps(phase, twoPi), phase);
        lfo[k] = sin4(phase);
    }
    for (int k = 0; k < 4; ++k)
    {
        _mm_store_si128(reinterpret_cast<__m128i*>(at[k]), pos);
        __m128 r = _mm_sub_ps(_mm_sub_ps(_mm_cvtepi32_ps(pos), lineDelay), _mm_mul_ps(depth, lfo[k]));
        r = select(_mm_cmplt_ps(r, zero), _mm_add_ps(r, len), r);
        __m128i j = _mm_cvttps_epi32(r);
        // A tiny negative remainder can round up to the line length: that is index 0.
        const __m128i atEnd = _mm_cmpgt_epi32(j, last);
        j = _mm_andnot_si128(atEnd, j);
        r = _mm_andnot_ps(_mm_castsi128_ps(atEnd), r);
        __m128i next = _mm_add_epi32(j, one);
        next = _mm_sub_epi32(next, _mm_and_si128(_mm_cmpgt_epi32(next, last), size));
        const __m128 frac = _mm_sub_ps(r, _mm_cvtepi32_ps(j));

        alignas(16) int jj[kNumLines];
        alignas(16) int nn[kNumLines];
        _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
        _mm_store_si128(reinterpret_cast<__m128i*>(nn), next);
        // The taps go straight into registers: four scalar stores read back
        // as one vector would stall on store forwarding.
        const auto gather = [&line](const int* idx) {
            const __m128 lo = _mm_unpacklo_ps(_mm_load_ss(line[0] + idx[0]), _mm_load_ss(line[1] + idx[1]));
            const __m128 hi = _mm_unpacklo_ps(_mm_load_ss(line[2] + idx[2]), _mm_load_ss(line[3] + idx[3]));
            return _mm_movelh_ps(lo, hi);
        };
        const __m128 a = gather(jj);
        const __m128 b = gather(nn);
        _mm_store_ps(D[k], _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac)));

        pos = _mm_add_epi32(pos, one);
        pos = _mm_sub_epi32(pos, _mm_and_si128(_mm_cmpgt_epi32(pos, last), size));
    }
    _mm_storeu_ps(lfoPhase, phase);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(writePos), pos);

    // The Hadamard rows as sums in processSample's order, a - b being a + (-b):
    // lane i adds D[1], D[2], D[3] to D[0] with these signs.
    const __m128 sign1 = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
    const __m128 sign2 = _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, INT32_MIN, 0, 0));
    const __m128 sign3 = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, INT32_MIN, 0));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 coef = _mm_loadu_ps(dampCoef);
    const __m128 coefRest = _mm_sub_ps(_mm_set1_ps(1.0f), coef);
    const __m128 fb = _mm_set1_ps(feedback);
    const __m128 inGain = _mm_set1_ps(0.6f);
    __m128 damp = _mm_loadu_ps(dampState);
    __m128 sat[4];
    for (int k = 0; k < 4; ++k)
    {
        const __m128 d = _mm_load_ps(D[k]);
        __m128 m = _mm_add_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(0, 0, 0, 0)),
                              _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 1, 1, 1)), sign1));
        m = _mm_add_ps(m, _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 2, 2, 2)), sign2));
        m = _mm_add_ps(m, _mm_xor_ps(_mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 3, 3, 3)), sign3));
        m = _mm_mul_ps(half, m);
        damp = _mm_add_ps(_mm_mul_ps(coef, damp), _mm_mul_ps(coefRest, m));
        sat[k] = _mm_mul_ps(inGain, _mm_add_ps(_mm_mul_ps(fb, damp), _mm_set1_ps(send[k])));
    }
    _mm_storeu_ps(dampState, damp);

    const __m128 outGain = _mm_set1_ps(1.6667f);
    __m128 w[4];
    for (int k = 0; k < 4; ++k)
        w[k] = flushTiny4(_mm_mul_ps(outGain, tanh4(sat[k])));
    for (int k = 0; k < 4; ++k)
    {
        alignas(16) float v[kNumLines];
        _mm_store_ps(v, w[k]);
        line[0][at[k][0]] = v[0];
        line[1][at[k][1]] = v[1];
        line[2][at[k][2]] = v[2];
        line[3][at[k][3]] = v[3];
    }

    // The returns, four samples at a time: transposed, D holds one line per row.
    __m128 d0 = _mm_load_ps(D[0]);
    __m128 d1 = _mm_load_ps(D[1]);
    __m128 d2 = _mm_load_ps(D[2]);
    __m128 d3 = _mm_load_ps(D[3]);
    _MM_TRANSPOSE4_PS(d0, d1, d2, d3);
    _mm_storeu_ps(outL, flushTiny4(_mm_mul_ps(half, _mm_add_ps(d0, d2))));
    _mm_storeu_ps(outR, flushTiny4(_mm_mul_ps(half, _mm_add_ps(d1, d3))));
#else
    for (int k = 0; k < 4; ++k)
    {
        const StereoSample o = processSample(send[k]);
        outL[k] = o.left;
        outR[k] = o.right;
    }
#endif
}

} // namespace kv
