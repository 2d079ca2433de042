#include "ClapVoice.h"

namespace kv
{

void ClapVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float var = info.variation;
    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float blend = params[kBlend];
    const float spread = params[10];
    const float width = params[11];
    const float burstDecay = params[12];

    const float fc = kBaseFreq * semitoneRatio(tune + 0.4f * var * rng.bipolar());
    numBursts = static_cast<int>(std::round(std::min(std::max(params[9], 1.0f), 8.0f)));

    // Burst train: the first burst at sample 0, each gap spread ms loosened by
    // blend and humanize, never below 0.5 ms.
    float t = 0.0f;
    for (int i = 0; i < numBursts; ++i)
    {
        onsets[i] = static_cast<int>(t * sr);
        levels[i] = 1.0f - 0.4f * blend * rng.uniform();
        freqs[i] = fc * (1.0f + 0.25f * blend * rng.bipolar());
        const float b = rng.bipolar();
        t = std::max(t + spread * 0.001f * (1.0f + (0.3f * var + 0.6f * blend) * b), kMinGap);
    }

    burstIndex = 0;
    counter = 0;
    const float r = 0.15f + 0.6f * (1.0f - width);
    damping = 2.0f - 1.96f * clamp01(r);
    bp1.setup(fc, damping, sr);
    bp1.clear();
    bp2.setup(kSecondBand * fc, damping, sr);
    bp2.clear();
    burstEnv.set(0.0f, decayCoef(0.003f * burstDecay, sr));
    tailEnv.set(0.0f, 0.0f);

    const float Dt = decay * (1.0f + 0.15f * var * rng.bipolar());
    tailCoef = decayCoef(Dt, sr);
    handsGain = params[13];
    delaySamples = static_cast<int>(sr * (0.003f + 0.004f * rng.uniform()));

    // A 20 ms ring buffer holds the delayed copy.
    hands.assign(static_cast<size_t>(std::max(static_cast<int>(0.02f * sr), 0) + 4), 0.0f);
    writePos = 0;

    tone = params[14];
    toneLp.q = onePoleCoef(200.0f + 1300.0f * tone, sr);
}

float ClapVoice::process(const float*)
{
    age += 1.0f;
    if (burstIndex < numBursts && counter >= onsets[burstIndex])
    {
        burstEnv.value = levels[burstIndex];
        bp1.setup(freqs[burstIndex], damping, sampleRate);
        if (burstIndex == numBursts - 1)
            tailEnv.set(kTailLevel, tailCoef);
        ++burstIndex;
    }
    ++counter;

    const float z = noise();
    bp1.tick(z);
    const float bpOut1 = bp1.bp;
    const float hp1 = bp1.highpass(z);
    bp2.tick(z);
    const float bpOut2 = bp2.bp;

    const float e = burstEnv.next() + tailEnv.next();
    const float lt = toneLp.tick(hp1);

    const int size = static_cast<int>(hands.size());
    const int written = writePos;
    hands[static_cast<size_t>(written)] = 2.0f * e * bpOut2;
    if (++writePos >= size)
        writePos = 0;

    const int d = std::max(std::min(delaySamples, size - 3), 0);
    int readPos = written - d;
    if (readPos < 0)
        readPos += size;
    const float tap = hands[static_cast<size_t>(readPos)];

    return applyFade(2.2f * e * ((1.0f - 0.5f * tone) * bpOut1 + 0.6f * tone * (hp1 - lt)) + handsGain * tap);
}

bool ClapVoice::active() const
{
    return burstIndex < numBursts || burstEnv.value > 0.0001f || tailEnv.value > 0.0001f
           || age < static_cast<float>(delaySamples) + kMinActiveSamples;
}

} // namespace kv
