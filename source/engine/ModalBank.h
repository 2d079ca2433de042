#pragma once
// A bank of N two-pole resonators driven by one input, advanced four modes at
// a time. Every lane computes exactly what ModalResonator::tick computes (the
// same products and sums in the same order, the same flush of tiny and
// non-finite values), and tick() sums the outputs in mode order from 0, so a
// bank renders the same samples as a loop over N ModalResonators.
// Threads: owned by its voice; no locks, no allocation.

#include "Dsp.h"
#include "SimdMath.h"

namespace kv
{

template <int N>
class ModalBank
{
public:
    static constexpr int kModes = N;

    // Mode k rings at f Hz with a 60 dB decay in t seconds and input gain; clears its states.
    void setup(int k, float f, float t, float gain, float sr)
    {
        ModalResonator m;
        m.setup(f, t, gain, sr);
        R[k] = m.R;
        a[k] = m.a;
        store(k, m);
        y1[k] = 0.0f;
        y2[k] = 0.0f;
    }

    // New frequency for mode k, keeping its decay and gain (pitch glides).
    void retune(int k, float f, float sr)
    {
        ModalResonator m;
        m.R = R[k];
        m.a = a[k];
        m.retune(f, sr);
        store(k, m);
    }

    // Advances every mode by one sample of input x; returns the sum of their outputs.
    float tick(float x)
    {
#if KORVANE_SIMD_SSE2
        const __m128 in = _mm_set1_ps(x);
        for (int i = 0; i < kLanes; i += 4)
        {
            const __m128 p1 = _mm_load_ps(y1 + i);
            const __m128 p2 = _mm_load_ps(y2 + i);
            const __m128 y = flushTiny4(
                _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_load_ps(b1 + i), p1), _mm_mul_ps(_mm_load_ps(b2 + i), p2)),
                           _mm_mul_ps(_mm_load_ps(g + i), in)));
            _mm_store_ps(y2 + i, p1);
            _mm_store_ps(y1 + i, y);
        }
#else
        for (int i = 0; i < N; ++i)
        {
            const float y = flushTiny(b1[i] * y1[i] + b2[i] * y2[i] + g[i] * x);
            y2[i] = y1[i];
            y1[i] = y;
        }
#endif
        float sum = 0.0f;
        for (int i = 0; i < N; ++i)
            sum += y1[i];
        return sum;
    }

    // Mode k's latest output.
    float output(int k) const { return y1[k]; }

private:
    static constexpr int kLanes = (N + 3) & ~3; // padded lanes stay silent: coefficients and states 0

    void store(int k, const ModalResonator& m)
    {
        b1[k] = m.b1;
        b2[k] = m.b2;
        g[k] = m.g;
    }

    float R[N] {}, a[N] {};
    alignas(16) float b1[kLanes] {};
    alignas(16) float b2[kLanes] {};
    alignas(16) float g[kLanes] {};
    alignas(16) float y1[kLanes] {};
    alignas(16) float y2[kLanes] {};
};

} // namespace kv
