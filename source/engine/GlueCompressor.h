#pragma once
// The master bus's glue: a stereo-linked compressor on a peak envelope. The
// envelope follows the larger magnitude of the two sides, rising with the
// attack time and falling with the release time; above the threshold every dB
// of envelope comes out as 1 / ratio dB, then the make-up gain is added.
//
// Threads: owned by the kit and used by one thread at a time. Every function
// is real-time safe (RT): none allocates, locks or does I/O. Header only: the
// block loops are shaped for speed and belong next to their callers.

#include "Dsp.h"
#include "SimdMath.h"

namespace kv
{

class GlueCompressor
{
public:
    struct Settings
    {
        float thresholdDb = -6.0f;    // dB of envelope (1.0 = 0 dB) where compression starts
        float ratio = 4.0f;           // dB in per dB out above the threshold, at least 1
        float attackSeconds = 0.004f; // s for a rising envelope to cover 1 - 1/e of a step
        float releaseSeconds = 0.14f; // s for a falling envelope to cover 1 - 1/e of a step
        float makeupDb = 0.0f;        // dB of gain after the compression
    };

    // Below this envelope (-180 dB) the glue counts as silent.
    static constexpr float kSilenceFloor = 1e-9f;

    GlueCompressor() { setSettings(Settings {}); }

    // The envelope's time constants for a sample rate in Hz; clears the envelope. RT.
    void prepare(float sampleRateHz)
    {
        sampleRate = sampleRateHz;
        updateTimes();
        reset();
    }
    // Clears the envelope. RT.
    void reset() { env = 0.0f; }
    // Takes new settings; the envelope carries on from where it is. RT.
    void setSettings(const Settings& s)
    {
        current = s;
        slope = 1.0f - 1.0f / s.ratio;
        makeup = std::pow(10.0f, s.makeupDb / 20.0f);
        quiet = quietEnvelope(s.thresholdDb);
        updateTimes();
    }
    const Settings& settings() const { return current; }
    // The make-up as a linear gain.
    float makeupGain() const { return makeup; }

    // Compresses n stereo samples in place with the settings. RT.
    void process(float* left, float* right, int n)
    {
        for (int i = 0; i < n; i += kMaxBlock)
            compressBlock(left + i, right + i, std::min(n - i, kMaxBlock), Constant { current.thresholdDb, makeup, quiet });
    }
    // The same with each sample's own threshold in dB and linear make-up gain,
    // as a parameter ramp moves them; the ratio and the times are the
    // settings'. With every value at the settings' this is process(). RT.
    void processRamped(float* left, float* right, int n, const float* thresholdDb, const float* makeupGain)
    {
        for (int i = 0; i < n; i += kMaxBlock)
        {
            const int m = std::min(n - i, kMaxBlock);
            const float lowest = *std::min_element(thresholdDb + i, thresholdDb + i + m);
            compressBlock(left + i, right + i, m, PerSample { thresholdDb + i, makeupGain + i, quietEnvelope(lowest) });
        }
    }

    // The envelope's level (1.0 = 0 dB).
    float envelope() const { return env; }
    // Clears an envelope that has fallen below kSilenceFloor, so that it
    // stands at exactly 0 once the input has been silent long enough. RT.
    void settle()
    {
        if (env < kSilenceFloor)
            env = 0.0f;
    }

    // An envelope below which the gain for a threshold (dB) is certainly
    // unity: 0.09 dB under the threshold, far more than the rounding of the
    // level in dB.
    static float quietEnvelope(float thresholdDb) { return 0.99f * std::pow(10.0f, thresholdDb / 20.0f); }

private:
    static constexpr int kMaxBlock = 64; // samples per run of the envelope

    // The threshold and make-up of every sample of a block, from the settings.
    struct Constant
    {
        float thresholdDb;
        float makeup;
        float quiet; // quietEnvelope(thresholdDb)

        float thresholdAt(int) const { return thresholdDb; }
        float makeupAt(int) const { return makeup; }
#if KORVANE_SIMD_SSE2
        __m128 makeup4(int) const { return _mm_set1_ps(makeup); }
#endif
    };
    // The same, each sample with its own.
    struct PerSample
    {
        const float* thresholdDb;
        const float* makeup;
        float quiet; // quietEnvelope of the lowest threshold

        float thresholdAt(int i) const { return thresholdDb[i]; }
        float makeupAt(int i) const { return makeup[i]; }
#if KORVANE_SIMD_SSE2
        __m128 makeup4(int i) const { return _mm_loadu_ps(makeup + i); }
#endif
    };

    void updateTimes()
    {
        attack = std::exp(-1.0f / (current.attackSeconds * sampleRate));
        release = std::exp(-1.0f / (current.releaseSeconds * sampleRate));
    }

    // The compressor's gain, before the make-up, for an envelope: unity up to
    // the threshold, then 1 - 1/ratio dB down per dB above it. An envelope
    // below quiet skips the level computation, whose gain would be unity.
    float compressionGain(float envelope, float thresholdDb, float quietEnv) const
    {
        if (envelope < quietEnv)
            return 1.0f;
        const float over = 20.0f * std::log10(std::max(envelope, 1e-6f)) - thresholdDb;
        return over > 0.0f ? std::pow(10.0f, -slope * over / 20.0f) : 1.0f;
    }

    // n <= kMaxBlock samples. The envelope runs first over the block (it
    // depends only on the input), then the gains follow, so its short loop is
    // not broken by the log10 and pow calls. Where a step works on four values
    // at a time, each lane takes the same single-precision operations, in the
    // same order, as the step on one value.
    template <class Values>
    void compressBlock(float* L, float* R, int n, const Values values)
    {
        // The stereo peaks first, which need no order; then the envelope's chain.
        float peaks[kMaxBlock];
        int i = 0;
#if KORVANE_SIMD_SSE2
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        for (; i + 4 <= n; i += 4)
        {
            const __m128 l = _mm_and_ps(_mm_loadu_ps(L + i), magnitude);
            const __m128 r = _mm_and_ps(_mm_loadu_ps(R + i), magnitude);
            _mm_storeu_ps(peaks + i, _mm_max_ps(r, l)); // std::max(l, r): r where l < r, else l
        }
#endif
        for (; i < n; ++i)
            peaks[i] = std::max(std::fabs(L[i]), std::fabs(R[i]));

        const float a = attack;
        const float r = release;
        float e = env;
        alignas(16) float envs[kMaxBlock];
        for (i = 0; i < n; ++i)
        {
            const float peak = peaks[i];
            const float q = peak > e ? a : r;
            e = peak + (e - peak) * q;
            envs[i] = e;
        }
        env = e;

        const float quietEnv = values.quiet;
        const auto applyGain = [&](int k) {
            const float gain = compressionGain(envs[k], values.thresholdAt(k), quietEnv) * values.makeupAt(k);
            L[k] *= gain;
            R[k] *= gain;
        };
        i = 0;
#if KORVANE_SIMD_SSE2
        // Four quiet samples at a time: their gain is 1 x makeup, which is makeup.
        const __m128 quiet4 = _mm_set1_ps(quietEnv);
        for (; i + 4 <= n; i += 4)
        {
            if (_mm_movemask_ps(_mm_cmplt_ps(_mm_load_ps(envs + i), quiet4)) == 0xF)
            {
                const __m128 makeup4 = values.makeup4(i);
                _mm_storeu_ps(L + i, _mm_mul_ps(_mm_loadu_ps(L + i), makeup4));
                _mm_storeu_ps(R + i, _mm_mul_ps(_mm_loadu_ps(R + i), makeup4));
            }
            else
            {
                for (int k = i; k < i + 4; ++k)
                    applyGain(k);
            }
        }
#endif
        for (; i < n; ++i)
            applyGain(i);
    }

    Settings current;
    float sampleRate = 48000.0f; // Hz
    float slope = 0.75f;         // 1 - 1 / ratio
    float makeup = 1.0f;         // linear make-up gain
    float quiet = 0.0f;          // quietEnvelope(thresholdDb)
    float attack = 0.0f;         // per-sample envelope coefficient while rising
    float release = 0.0f;        // per-sample envelope coefficient while falling
    float env = 0.0f;            // the peak envelope (1.0 = 0 dB)
};

} // namespace kv
