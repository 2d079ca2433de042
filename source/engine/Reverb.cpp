#include "Reverb.h"

#include "Dsp.h"
#include "SimdMath.h"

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

} // namespace kv
