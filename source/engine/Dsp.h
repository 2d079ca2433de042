#pragma once
// Small signal-processing building blocks shared by the voices, the strips and
// the room. Every quantity is single precision and every formula is evaluated
// in the order it is written, so a hit renders the same samples on every build.
// Threads: owned by whichever thread owns the kit; no locks, no allocation.

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KORVANE_HAS_MXCSR 1
#endif

namespace kv
{

// Sets flush-to-zero and denormals-are-zero for its lifetime and restores the
// caller's mode afterwards. Decaying envelopes otherwise settle on denormals,
// where every multiply is slow; a denormal is below 2^-126, far too small to
// change any sum the engine outputs.
class ScopedFlushDenormals
{
public:
#if KORVANE_HAS_MXCSR
    ScopedFlushDenormals() : saved(_mm_getcsr()) { _mm_setcsr(saved | 0x8040u); } // FTZ | DAZ
    ~ScopedFlushDenormals() { _mm_setcsr(saved); }

private:
    unsigned int saved;

public:
#else
    ScopedFlushDenormals() = default;
#endif
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kLn1000 = 6.9077554f; // ln(1000): 60 dB in nepers
constexpr float kMinDecayTime = 0.0001f;
constexpr float kModeLimit = 0.45f;   // modes and partials at or above 0.45 * sr are muted

// 32-bit xorshift (13, 17, 5). Each draw steps first and then reads the state.
struct Rng
{
    std::uint32_t x = 0x9E3779B9u;

    void seed(std::uint32_t s) { x = s <= 1u ? 1u : s; }

    std::uint32_t step()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // Uniform in [0, 1) from the top 24 bits.
    float uniform() { return static_cast<float>(step() >> 8) * (1.0f / 16777216.0f); }
    // Bipolar in [-1, 1).
    float bipolar() { return 2.0f * uniform() - 1.0f; }
};

// Per-sample multiplier of an exponential envelope that falls 60 dB in t seconds.
inline float decayCoef(float t, float sr)
{
    return std::exp(-kLn1000 / (sr * std::max(t, kMinDecayTime)));
}

// Coefficient of a one-pole low-pass at f Hz (limited to 1 Hz .. 0.49 * sr).
inline float onePoleCoef(float f, float sr)
{
    const float fc = std::min(std::max(f, 1.0f), 0.49f * sr);
    return std::exp(-kTwoPi * fc / sr);
}

// One-pole low-pass; the matching high-pass output is x - lowpass(x).
struct OnePole
{
    float q = 0.0f; // coefficient from onePoleCoef
    float y = 0.0f;

    float tick(float x)
    {
        y = q * y + (1.0f - q) * x;
        return y;
    }
};

// Exponential envelope: read the value, then advance it.
struct Env
{
    float value = 0.0f;
    float coef = 0.0f;

    void set(float start, float c)
    {
        value = start;
        coef = c;
    }

    float next()
    {
        const float v = value;
        value *= coef;
        return v;
    }
};

// Phase accumulator in cycles; frequency may change every sample.
struct Phase
{
    float p = 0.0f;

    // Advance by an increment in cycles per sample; returns the new phase.
    float advance(float inc)
    {
        p = p + inc;
        if (p >= 1.0f)
            p = p - 1.0f;
        return p;
    }
};

inline float flushTiny(float y)
{
    return (std::fabs(y) < 1e-20f || !std::isfinite(y)) ? 0.0f : y;
}

// Two-pole resonator ringing at f Hz with a 60 dB decay in t seconds and input gain a.
struct ModalResonator
{
    float R = 0.0f, a = 0.0f;
    float b1 = 0.0f, b2 = 0.0f, g = 0.0f;
    float y1 = 0.0f, y2 = 0.0f;

    // Sets the coefficients and clears both delay states.
    void setup(float f, float t, float gain, float sr)
    {
        R = decayCoef(t, sr);
        a = gain;
        b2 = -(R * R);
        retune(f, sr);
        y1 = 0.0f;
        y2 = 0.0f;
    }

    // New frequency keeping the decay and the gain (pitch glides).
    void retune(float f, float sr)
    {
        if (f >= kModeLimit * sr)
        {
            b1 = 0.0f;
            b2 = 0.0f;
            g = 0.0f;
            return;
        }
        const float w = kTwoPi * f / sr;
        b1 = 2.0f * R * std::cos(w);
        b2 = -(R * R);
        g = a * std::sin(w);
    }

    float tick(float x)
    {
        const float y = flushTiny(b1 * y1 + b2 * y2 + g * x);
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Raised-cosine strike pulse of length L samples with unit area.
struct StrikePulse
{
    int n = 0;
    int length = 2;

    void start(int len)
    {
        n = 0;
        length = len;
    }

    bool running() const { return n < length; }

    float next()
    {
        if (n >= length)
            return 0.0f;
        const float v = (1.0f - std::cos(kTwoPi * static_cast<float>(n) / static_cast<float>(length)))
                        / static_cast<float>(length);
        ++n;
        return v;
    }
};

// Trapezoidal (zero-delay-feedback) state-variable filter.
struct Svf
{
    float k = 2.0f;
    float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    float lp = 0.0f, bp = 0.0f;

    // Cutoff f Hz (limited to 16 Hz .. 0.45 * sr) and damping k; states are kept.
    void setup(float f, float damping, float sr)
    {
        k = damping;
        const float fc = std::min(std::max(f, 16.0f), 0.45f * sr);
        const float gf = std::tan(kPi * fc / sr);
        a1 = 1.0f / (1.0f + gf * (gf + k));
        a2 = gf * a1;
        a3 = gf * a2;
    }

    void clear()
    {
        s1 = 0.0f;
        s2 = 0.0f;
    }

    void tick(float x)
    {
        const float d = x - s2;
        bp = a1 * s1 + a2 * d;
        lp = s2 + a2 * s1 + a3 * d;
        s1 = 2.0f * bp - s1;
        s2 = 2.0f * lp - s2;
    }

    float highpass(float x) const { return x - k * bp - lp; }
};

inline float clamp01(float x) { return std::min(std::max(x, 0.0f), 1.0f); }

// 2^(st / 12): frequency ratio of a semitone offset.
inline float semitoneRatio(float st) { return std::pow(2.0f, st / 12.0f); }

} // namespace kv
