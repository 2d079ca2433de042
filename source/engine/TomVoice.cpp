#include "TomVoice.h"

#include "SimdMath.h"

namespace kv
{

void TomVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float b1 = rng.bipolar();
    const float b2 = rng.bipolar();

    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float pitchAmt = params[9];
    const float pitchDecay = params[10];
    const float stick = params[11];
    const float muffle = params[12];
    const float noiseLevel = params[13];
    const float ring = params[14];

    f0 = kBaseFreq * semitoneRatio(tune + info.semitones + 0.3f * info.variation * b1);
    const float D = decay * (1.0f + 0.1f * info.variation * b2);

    osc.phase = {};
    depth = std::pow(2.0f, pitchAmt / 12.0f) - 1.0f;
    osc.pitchEnv.set(1.0f, decayCoef(6.9f * pitchDecay, sr));
    ampEnv.set(1.0f, decayCoef(D, sr));
    noiseEnv.set(noiseLevel, decayCoef(0.3f * D, sr));
    noiseFilter.setup(4.0f * f0, kNoiseDamping, sr);
    stickEnv.set((0.4f + 0.6f * velocity) * stick, decayCoef(kStickTime, sr));
    stickLp.q = onePoleCoef(std::min(0.49f * sr, kStickCutoff), sr);

    const float hs = clamp01(0.2f + 0.8f * stick * velocity);
    pulse.start(static_cast<int>(std::max(2.0f, sr * (0.004f - 0.0036f * hs))));

    // Muffle shortens the fundamental by up to half, the upper modes by up to
    // four fifths; ring lengthens only the upper modes.
    modes.setup(0, f0, std::max(D * (1.0f - 0.5f * muffle), 0.01f), 1.8f, sr);
    for (int k = 1; k < kNumModes; ++k)
    {
        const float ratio = kDrumheadModes[k];
        modes.setup(k, f0 * ratio,
                       std::max((1.0f - 0.8f * muffle) * D * (0.3f + 0.9f * ring) / std::pow(ratio, 1.2f), 0.01f),
                       1.8f * 0.7f / std::sqrt(static_cast<float>(k + 1)), sr);
    }

    glide = velocity * 0.3f * clamp01(pitchAmt / 24.0f);
    glideCoef = decayCoef(kGlideTime, sr);
    glideCounter = 0;
}

float TomVoice::renderSample(const float* params, float sinBody)
{
    const float sr = sampleRate;
    const float blend = params[kBlend];
    const float z = noise();

    const float a = ampEnv.next();

    noiseFilter.tick(z);
    const float bp = noiseFilter.bp;
    const float nz = noiseEnv.next();
    const float st = stickEnv.value;

    if (glideCounter % kGlideInterval == 0 && glide > 0.0001f)
        for (int k = 0; k < kNumModes; ++k)
            modes.retune(k, (1.0f + glide) * f0 * kDrumheadModes[k], sr);
    glide *= glideCoef;
    ++glideCounter;

    const float lp1 = stickLp.tick(z);
    const float x = pulse.next();
    const float M = modes.tick(x);
    const float lp2 = stickLp.tick(z);
    stickEnv.next();

    const float S = 2.0f * bp * nz + a * sinBody + st * (z - lp1);
    const float N = M + 0.7f * st * (z - lp2);
    return applyFade((1.0f - blend) * 0.8f * S + blend * 0.22f * N);
}

float TomVoice::process(const float* params)
{
    age += 1.0f;
    stepOscillator(osc);
    float sine[4] = { kTwoPi * osc.phase.p, 0.0f, 0.0f, 0.0f };
    sin4(sine, sine);
    return renderSample(params, sine[0]);
}

int TomVoice::processBlock(const float* params, float* out, int n)
{
    int done = 0;
    while (done < n)
    {
        done += renderChunk(params, out + done, std::min(n - done, kChunk));
        if (!active())
            break;
    }
    return done;
}

// Up to n <= kChunk samples, as process() and active() in turn. A copy of the
// oscillator runs ahead to collect every sample's sine argument, which are
// then evaluated four at a time (each lane of sin4 is independent of the
// others, so the values are the ones process() gets); the loop advances the
// real oscillator itself so its state is right wherever it stops.
int TomVoice::renderChunk(const float* params, float* out, int n)
{
    alignas(16) float sines[kChunk];
    Oscillator ahead = osc;
    for (int j = 0; j < n; ++j)
    {
        stepOscillator(ahead);
        sines[j] = kTwoPi * ahead.phase.p;
    }
    sinBlock(sines, sines, n);

    for (int j = 0; j < n; ++j)
    {
        age += 1.0f;
        stepOscillator(osc);
        out[j] = renderSample(params, sines[j]);
        if (!active())
            return j + 1;
    }
    return n;
}

bool TomVoice::active() const
{
    return ampEnv.value > 0.0001f || std::fabs(modes.output(0)) > 0.00001f || age < kMinActiveSamples;
}

} // namespace kv
