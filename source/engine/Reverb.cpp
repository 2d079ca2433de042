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
    writePos = 0;
    for (int i = 0; i < kNumLines; ++i)
    {
        lines[i].assign(static_cast<size_t>(lineSize), 0.0f);
        baseDelay[i] = static_cast<float>(sr * kLineTimes[i]);
        delay[i] = baseDelay[i];
        dampState[i] = 0.0f;
        lfoPhase[i] = kLfoStart[i];
    }
    lfoIncrement = static_cast<float>(kLfoRadPerSecond / sr);
    silent = true;
    quietRun = lineSize;
}

bool Reverb::hasDecayed() const
{
    if (quietRun < lineSize)
        return false;
    for (float d : dampState)
        if (!(std::fabs(d) < kSilenceFloor))
            return false;
    return true;
}

void Reverb::clear()
{
    for (auto& line : lines)
        std::fill(line.begin(), line.end(), 0.0f);
    for (float& d : dampState)
        d = 0.0f;
    silent = true;
    quietRun = lineSize;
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
    // Called on its own, the room no longer knows that its lines are silent.
    silent = false;
    quietRun = 0;
    return step(in);
}

float Reverb::lastWritePeak() const
{
    const int at = writePos == 0 ? lineSize - 1 : writePos - 1;
    float peak = 0.0f;
    for (const auto& line : lines)
        peak = std::max(peak, std::fabs(line[static_cast<size_t>(at)]));
    return peak;
}

StereoSample Reverb::step(float in)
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
        float r = static_cast<float>(writePos) - delay[i] - kModDepth * lfo[i];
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
        lines[i][static_cast<size_t>(writePos)] = flushTiny(1.6667f * sat[i]);
    if (++writePos >= lineSize)
        writePos = 0;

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
    if (n < 1)
        return;
    if (silent)
    {
        // Zero lines fed zeros stay zero and return zeros: nothing to run.
        bool anySend = false;
        for (int i = 0; i < n; ++i)
            anySend = anySend || send[i] != 0.0f;
        if (!anySend)
        {
            std::fill(outL, outL + n, 0.0f);
            std::fill(outR, outR + n, 0.0f);
            return;
        }
        silent = false;
    }

    float peak = 0.0f; // the loudest value written into a line in this block
    int s = 0;
#if KORVANE_SIMD_SSE2
    if (delaysInRange())
    {
        alignas(16) float lfo[kLfoChunk][kNumLines];
        while (n - s >= 4)
        {
            const int m = std::min((n - s) & ~3, kLfoChunk);
            stepLfo(lfo, m);
            peak = std::max(peak, processGroups(send + s, outL + s, outR + s, lfo, m));
            s += m;
        }
    }
#endif
    for (; s < n; ++s)
    {
        const StereoSample o = step(send[s]);
        outL[s] = o.left;
        outR[s] = o.right;
        peak = std::max(peak, lastWritePeak());
    }
    quietRun = peak < kSilenceFloor ? std::min(quietRun + n, lineSize) : 0;
}

#if KORVANE_SIMD_SSE2
// The LFO values of the next m samples, one line per lane, exactly as m calls
// of processSample step and evaluate them. The phases are stepped first, then
// the sines, which do not depend on each other, run back to back.
void Reverb::stepLfo(float (*lfo)[kNumLines], int m)
{
    static_assert(kNumLines == 4, "one lane per line");
    const __m128 twoPi = _mm_set1_ps(kTwoPi);
    const __m128 increment = _mm_set1_ps(lfoIncrement);
    __m128 phase = _mm_loadu_ps(lfoPhase);
    for (int k = 0; k < m; ++k)
    {
        phase = _mm_add_ps(phase, increment);
        phase = select4(_mm_cmpgt_ps(phase, twoPi), _mm_sub_ps(phase, twoPi), phase);
        _mm_store_ps(lfo[k], phase);
    }
    _mm_storeu_ps(lfoPhase, phase);
    for (int k = 0; k < m; ++k)
        _mm_store_ps(lfo[k], sin4(_mm_load_ps(lfo[k])));
}

// m samples of processSample (m a multiple of 4), four at a time, reordered
// without changing any result.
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
// fmod would return r unchanged, so the group path leaves it out. r is never
// -0 (w - d is nonzero or +0), so adding 0 where r is not negative leaves it
// as it is, and the wrap into [0, L) is the same addition.
//
// Each line's four reads are worked out together, one sample per lane. The
// LFO moves a read point by far less than a sample per sample, so the four
// taps nearly always follow one another, and then two unaligned loads fetch
// them; otherwise they are fetched one by one. The Hadamard rows follow in the
// same layout, each the same sums as processSample's, left to right.
//
// Then the damping chain runs in sample order (it is the only state carried
// from sample to sample apart from the LFO phases), one line per lane, and
// the four tanh4 calls, which do not depend on each other, follow with the
// writes.
//
// Every lane operation is the same IEEE single-precision operation, in the
// same order, as processSample's scalar code.
float Reverb::processGroups(const float* send, float* outL, float* outR, const float (*lfo)[kNumLines], int m)
{
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 peak = _mm_setzero_ps();
    static_assert(kNumLines == 4, "one lane per line");
    const __m128 zero = _mm_setzero_ps();
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 depth = _mm_set1_ps(kModDepth);
    const __m128 len = _mm_set1_ps(static_cast<float>(lineSize));
    const __m128i size = _mm_set1_epi32(lineSize);
    const __m128i last = _mm_set1_epi32(lineSize - 1);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i steps = _mm_set_epi32(3, 2, 1, 0);
    const auto wrap = [size, last](__m128i p) { return _mm_sub_epi32(p, _mm_and_si128(_mm_cmpgt_epi32(p, last), size)); };
    const __m128 coef = _mm_loadu_ps(dampCoef);
    const __m128 coefRest = _mm_sub_ps(_mm_set1_ps(1.0f), coef);
    const __m128 fb = _mm_set1_ps(feedback);
    const __m128 inGain = _mm_set1_ps(0.6f);
    const __m128 outGain = _mm_set1_ps(1.6667f);
    float* const line[kNumLines] = { lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data() };
    const __m128 lineDelay[kNumLines] = { _mm_set1_ps(delay[0]), _mm_set1_ps(delay[1]), _mm_set1_ps(delay[2]),
                                          _mm_set1_ps(delay[3]) };
    __m128 damp = _mm_loadu_ps(dampState);
    int pos = writePos;

    for (int g = 0; g < m; g += 4)
    {
        // The LFO of each line over the four samples: [line][sample].
        __m128 mod[kNumLines] = { _mm_load_ps(lfo[g]), _mm_load_ps(lfo[g + 1]), _mm_load_ps(lfo[g + 2]),
                                  _mm_load_ps(lfo[g + 3]) };
        _MM_TRANSPOSE4_PS(mod[0], mod[1], mod[2], mod[3]);
        const __m128i at = wrap(_mm_add_epi32(_mm_set1_epi32(pos), steps)); // write positions
        const __m128 atF = _mm_cvtepi32_ps(at);

        __m128 tap[kNumLines]; // [line][sample]
#pragma GCC unroll 4
        for (int i = 0; i < kNumLines; ++i)
        {
            __m128 r = _mm_sub_ps(_mm_sub_ps(atF, lineDelay[i]), _mm_mul_ps(depth, mod[i]));
            r = _mm_add_ps(r, _mm_and_ps(_mm_cmplt_ps(r, zero), len));
            __m128i j = _mm_cvttps_epi32(r);
            // A tiny negative remainder can round up to the line length: that is index 0.
            const __m128i atEnd = _mm_cmpgt_epi32(j, last);
            j = _mm_andnot_si128(atEnd, j);
            r = _mm_andnot_ps(_mm_castsi128_ps(atEnd), r);
            const __m128 frac = _mm_sub_ps(r, _mm_cvtepi32_ps(j));

            const float* const src = line[i];
            const int j0 = _mm_cvtsi128_si32(j);
            const bool inOrder = _mm_movemask_epi8(_mm_cmpeq_epi32(j, _mm_add_epi32(_mm_set1_epi32(j0), steps))) == 0xFFFF;
            __m128 a;
            __m128 b;
            if (inOrder && j0 + 4 < lineSize)
            {
                a = _mm_loadu_ps(src + j0);
                b = _mm_loadu_ps(src + j0 + 1);
            }
            else
            {
                alignas(16) int jj[4];
                alignas(16) int nn[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(jj), j);
                _mm_store_si128(reinterpret_cast<__m128i*>(nn), wrap(_mm_add_epi32(j, one)));
                a = _mm_setr_ps(src[jj[0]], src[jj[1]], src[jj[2]], src[jj[3]]);
                b = _mm_setr_ps(src[nn[0]], src[nn[1]], src[nn[2]], src[nn[3]]);
            }
            tap[i] = _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), frac));
        }

        // The Hadamard rows, [row][sample], each summed left to right as
        // processSample sums it.
        const __m128 sum01 = _mm_add_ps(tap[0], tap[1]);
        const __m128 dif01 = _mm_sub_ps(tap[0], tap[1]);
        __m128 row[kNumLines] = {
            _mm_mul_ps(half, _mm_add_ps(_mm_add_ps(sum01, tap[2]), tap[3])),
            _mm_mul_ps(half, _mm_sub_ps(_mm_add_ps(dif01, tap[2]), tap[3])),
            _mm_mul_ps(half, _mm_sub_ps(_mm_sub_ps(sum01, tap[2]), tap[3])),
            _mm_mul_ps(half, _mm_add_ps(_mm_sub_ps(dif01, tap[2]), tap[3])),
        };
        _MM_TRANSPOSE4_PS(row[0], row[1], row[2], row[3]); // now [sample][line]

        __m128 w[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
        {
            damp = _mm_add_ps(_mm_mul_ps(coef, damp), _mm_mul_ps(coefRest, row[k]));
            w[k] = _mm_mul_ps(inGain, _mm_add_ps(_mm_mul_ps(fb, damp), _mm_set1_ps(send[g + k])));
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            w[k] = flushTiny4(_mm_mul_ps(outGain, tanh4(w[k])));
        peak = _mm_max_ps(peak, _mm_max_ps(_mm_max_ps(_mm_and_ps(w[0], magnitude), _mm_and_ps(w[1], magnitude)),
                                           _mm_max_ps(_mm_and_ps(w[2], magnitude), _mm_and_ps(w[3], magnitude))));
        // Back to one line per row for the writes.
        _MM_TRANSPOSE4_PS(w[0], w[1], w[2], w[3]);
        if (pos + 4 <= lineSize)
        {
            for (int i = 0; i < kNumLines; ++i)
                _mm_storeu_ps(line[i] + pos, w[i]);
        }
        else
        {
            alignas(16) int p[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(p), at);
            for (int i = 0; i < kNumLines; ++i)
            {
                alignas(16) float v[4];
                _mm_store_ps(v, w[i]);
                for (int k = 0; k < 4; ++k)
                    line[i][p[k]] = v[k];
            }
        }

        // The returns: the left and right sums of each sample.
        _mm_storeu_ps(outL + g, flushTiny4(_mm_mul_ps(half, _mm_add_ps(tap[0], tap[2]))));
        _mm_storeu_ps(outR + g, flushTiny4(_mm_mul_ps(half, _mm_add_ps(tap[1], tap[3]))));

        pos += 4;
        if (pos >= lineSize)
            pos -= lineSize;
    }
    _mm_storeu_ps(dampState, damp);
    writePos = pos;
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}
#endif

} // namespace kv
