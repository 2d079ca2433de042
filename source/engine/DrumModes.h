#pragma once
// The drumhead modes of the kick, the snare and the tom: five to eight
// two-pole resonators driven by one input, advanced four modes at a time.
// Threads: owned by its voice; no locks, no allocation.

#include "Dsp.h"
#include "SimdMath.h"

#include <algorithm>

namespace kv
{

// Five to eight drumhead modes (two-pole resonators driven by one input) for
// the kick, the tom and the snare. The coefficients are ModalResonator's, each
// mode's step is the arithmetic of ModalResonator::tick (the same products and
// sums in the same order, the same flush of tiny and non-finite values) and
// the outputs are summed in mode order from +0, so the modes render the same
// samples as a loop over N ModalResonators. A sample loop advances a Lanes
// copy, which holds the states and the coefficients as two groups of four
// lanes that the compiler keeps in registers, and saves it back at the end.
template <int N>
class DrumModes
{
public:
    static_assert(N > 4 && N <= 8, "modes 0 to 3 in one group of lanes, the rest in a second");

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

    // Mode k's latest output.
    float output(int k) const { return y1[k]; }

    // A sample loop's working copy of the modes: made from them, advanced,
    // and saved back; reload() takes their coefficients again after a retune.
    class Lanes
    {
    public:
        explicit Lanes(const DrumModes& m)
        {
            reload(m);
#if KORVANE_SIMD_SSE2
            y1a = _mm_load_ps(m.y1);
            y1b = _mm_load_ps(m.y1 + 4);
            y2a = _mm_load_ps(m.y2);
            y2b = _mm_load_ps(m.y2 + 4);
#else
            std::copy(m.y1, m.y1 + 8, y1);
            std::copy(m.y2, m.y2 + 8, y2);
#endif
        }

        void reload(const DrumModes& m)
        {
#if KORVANE_SIMD_SSE2
            b1a = _mm_load_ps(m.b1);
            b1b = _mm_load_ps(m.b1 + 4);
            b2a = _mm_load_ps(m.b2);
            b2b = _mm_load_ps(m.b2 + 4);
            ga = _mm_load_ps(m.g);
            gb = _mm_load_ps(m.g + 4);
#else
            std::copy(m.b1, m.b1 + 8, b1);
            std::copy(m.b2, m.b2 + 8, b2);
            std::copy(m.g, m.g + 8, g);
#endif
        }

        void save(DrumModes& m) const
        {
#if KORVANE_SIMD_SSE2
            _mm_store_ps(m.y1, y1a);
            _mm_store_ps(m.y1 + 4, y1b);
            _mm_store_ps(m.y2, y2a);
            _mm_store_ps(m.y2 + 4, y2b);
#else
            std::copy(y1, y1 + 8, m.y1);
            std::copy(y2, y2 + 8, m.y2);
#endif
        }

        // Advances every mode by one sample of input x; returns the sum of their outputs.
        float tick(float x)
        {
#if KORVANE_SIMD_SSE2
            const __m128 in = _mm_set1_ps(x);
            const __m128 ya = step(b1a, b2a, ga, y1a, y2a, in);
            const __m128 yb = step(b1b, b2b, gb, y1b, y2b, in);
            y2a = y1a;
            y2b = y1b;
            y1a = ya;
            y1b = yb;
            float sum = 0.0f;
            sum += lane<0>(ya);
            sum += lane<1>(ya);
            sum += lane<2>(ya);
            sum += lane<3>(ya);
            sum += lane<0>(yb);
            if (N > 5)
                sum += lane<1>(yb);
            if (N > 6)
                sum += lane<2>(yb);
            if (N > 7)
                sum += lane<3>(yb);
            return sum;
#else
            for (int i = 0; i < N; ++i)
            {
                const float y = flushTiny(b1[i] * y1[i] + b2[i] * y2[i] + g[i] * x);
                y2[i] = y1[i];
                y1[i] = y;
            }
            float sum = 0.0f;
            for (int i = 0; i < N; ++i)
                sum += y1[i];
            return sum;
#endif
        }

        // The latest output of mode 0 or 1.
        float output(int k) const
        {
#if KORVANE_SIMD_SSE2
            return k == 0 ? lane<0>(y1a) : lane<1>(y1a);
#else
            return y1[k];
#endif
        }

    private:
#if KORVANE_SIMD_SSE2
        template <int L>
        static float lane(__m128 v)
        {
            return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(L, L, L, L)));
        }

        // Four modes' next outputs: b1 y1 + b2 y2 + g x, flushed as flushTiny does.
        static __m128 step(__m128 b1, __m128 b2, __m128 g, __m128 p1, __m128 p2, __m128 in)
        {
            return flushTiny4(_mm_add_ps(_mm_add_ps(_mm_mul_ps(b1, p1), _mm_mul_ps(b2, p2)), _mm_mul_ps(g, in)));
        }

        __m128 b1a, b1b, b2a, b2b, ga, gb;
        __m128 y1a, y1b, y2a, y2b;
#else
        float b1[8], b2[8], g[8], y1[8], y2[8];
#endif
    };

private:
    void store(int k, const ModalResonator& m)
    {
        b1[k] = m.b1;
        b2[k] = m.b2;
        g[k] = m.g;
    }

    // Lanes past N stay silent: coefficients and states 0.
    float R[N] {}, a[N] {};
    alignas(16) float b1[8] {};
    alignas(16) float b2[8] {};
    alignas(16) float g[8] {};
    alignas(16) float y1[8] {};
    alignas(16) float y2[8] {};
};

} // namespace kv
