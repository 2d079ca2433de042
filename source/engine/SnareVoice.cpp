#include "SnareVoice.h"

#include "SimdMath.h"

namespace kv
{

void SnareVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float b1 = rng.bipolar();
    const float b2 = rng.bipolar();
    const float b3 = rng.bipolar();

    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float bodyLevel = params[9];
    const float snappy = params[10];
    const float noiseDecay = params[11];
    const float noiseColor = params[12];
    const float stick = params[13];
    const float ring = params[15];
    const float pitchDrop = params[16];

    f0 = kBaseFreq * semitoneRatio(tune + 0.3f * info.variation * b1);
    const float D = decay * (1.0f + 0.1f * info.variation * b2);
    const float Dn = noiseDecay * (1.0f + 0.15f * info.variation * b3);

    osc.phase1 = {};
    osc.phase2 = {};
    bodyA.set(bodyLevel, decayCoef(D, sr));
    bodyB.set(0.6f * bodyLevel, decayCoef(0.6f * D, sr));
    osc.drop.set(std::pow(2.0f, pitchDrop / 12.0f) - 1.0f, decayCoef(kDropTime, sr));
    noiseEnv.set(snappy, decayCoef(Dn, sr));
    bandHp.q = onePoleCoef(300.0f + 2200.0f * noiseColor, sr);
    bandLp.q = onePoleCoef(3500.0f + 12500.0f * noiseColor, sr);
    stickEnv.set((0.4f + 0.6f * velocity) * stick, decayCoef(kStickTime, sr));
    stickLp.q = onePoleCoef(std::min(0.49f * sr, kStickCutoff), sr);

    const float hs = clamp01(0.3f + 0.7f * velocity * stick);
    pulse.start(static_cast<int>(std::max(2.0f, sr * (0.0025f - 0.0022f * hs))));

    // Modes sit 5 % above the body pitch; ring lengthens all of them.
    const float fm = 1.05f * f0;
    const float Dr = D * (0.5f + 1.5f * ring);
    modes.setup(0, fm, std::max(Dr, 0.01f), 2.5f * bodyLevel, sr);
    for (int k = 1; k < kNumModes; ++k)
    {
        const float ratio = kDrumheadModes[k];
        modes.setup(k, fm * ratio, std::max(Dr / std::pow(ratio, 0.9f), 0.01f),
                       2.5f * bodyLevel * 0.8f / std::sqrt(static_cast<float>(k + 1)), sr);
    }

    buzzEnv.set(0.4f * hs, decayCoef(kBuzzTime, sr));
    follower = 0.0f;
    followerRelease = std::exp(-1.0f / (sr * std::max(0.35f * Dn, 0.01f)));
    wireFilter.setup(2500.0f + 4500.0f * noiseColor, kWireDamping, sr);
    wireLp.q = onePoleCoef(std::min(0.49f * sr, kWireCutoff), sr);
}

float SnareVoice::renderSample(const float* params, float sin1, float sin2)
{
    const float blend = params[kBlend];
    const float z = noise();

    const float A = bodyA.next();
    const float B = bodyB.next();

    const float lo = bandHp.tick(z);
    const float band = bandLp.tick(z - lo);
    const float sn = noiseEnv.next();
    const float s1 = stickLp.tick(z);
    const float st = stickEnv.next();

    const float bz = buzzEnv.next();
    const float bzNext = buzzEnv.value;
    const float x = pulse.next() + 0.02f * z * bz;

    const float M = modes.tick(x);

    const float absM = std::fabs(M);
    if (absM > follower)
        follower = absM;
    else
        follower *= followerRelease;

    wireFilter.tick(z);
    const float bp = wireFilter.bp;
    const float lw = wireLp.tick(bp);

    const float wires = params[14];
    const float stick = params[13];
    const float s2 = stickLp.tick(z);

    const float S = A * sin1 + B * sin2 + 1.6f * sn * band
                    + st * (z - s1);
    const float N = M + 3.0f * wires * follower * (bp - lw) + stick * (z - s2) * bzNext;
    return applyFade((1.0f - blend) * 0.6f * S + blend * 0.13f * N);
}

float SnareVoice::process(const float* params)
{
    age += 1.0f;
    stepOscillators(osc);
    float sines[4] = { kTwoPi * osc.phase1.p, kTwoPi * osc.phase2.p, 0.0f, 0.0f };
    sin4(sines, sines);
    return renderSample(params, sines[0], sines[1]);
}

int SnareVoice::processBlock(const float* params, float* out, int n)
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
// oscillators runs ahead to collect every sample's sine arguments, which are
// then evaluated four at a time (each lane of sin4 is independent of the
// others, so the values are the ones process() gets); the loop advances the
// real oscillators itself so their state is right wherever it stops.
int SnareVoice::renderChunk(const float* params, float* out, int n)
{
    alignas(16) float sines[2 * kChunk]; // first body sine at [0, n), second at [n, 2n)
    float* const sin1 = sines;
    float* const sin2 = sines + n;
    Oscillators ahead = osc;
    for (int j = 0; j < n; ++j)
    {
        stepOscillators(ahead);
        sin1[j] = kTwoPi * ahead.phase1.p;
        sin2[j] = kTwoPi * ahead.phase2.p;
    }
    sinBlock(sines, sines, 2 * n);

    for (int j = 0; j < n; ++j)
    {
        age += 1.0f;
        stepOscillators(osc);
        out[j] = renderSample(params, sin1[j], sin2[j]);
        if (!active())
            return j + 1;
    }
    return n;
}

bool SnareVoice::active() const
{
    return bodyA.value > 0.0001f || noiseEnv.value > 0.0001f || follower > 0.0001f
           || std::fabs(modes.output(0)) + std::fabs(modes.output(1)) > 0.00001f || age < kMinActiveSamples;
}

} // namespace kv
