#include "KickVoice.h"

#include "SimdMath.h"

namespace kv
{

void KickVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    const float b1 = rng.bipolar();
    const float b2 = rng.bipolar();

    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float pitchAmt = params[9];
    const float pitchDecay = params[10];
    const float click = params[11];
    const float hardness = params[12];
    const float subLevel = params[13];
    const float muffle = params[15];
    const float punch = params[16];

    f0 = kBaseFreq * semitoneRatio(tune + 0.35f * info.variation * b1);
    const float D = decay * (1.0f + 0.12f * info.variation * b2);

    osc.body = {};
    osc.sub = {};
    osc.tone = {};
    subInc = f0 / sr;
    toneInc = kToneFreq / sr;
    depth = std::pow(2.0f, pitchAmt / 12.0f) - 1.0f;
    osc.pitchEnv.set(1.0f, decayCoef(6.9f * pitchDecay, sr));
    ampEnv.set(1.0f, decayCoef(D, sr));
    subEnv.set(subLevel, decayCoef(1.4f * D, sr));
    clickEnv.set((0.5f + 0.5f * velocity) * click, decayCoef(kClickTime, sr));
    toneEnv.set(0.6f * click, decayCoef(kToneTime, sr));
    punchEnv.set(1.6f * punch, decayCoef(kPunchTime, sr));
    clickLp.q = onePoleCoef(std::min(0.49f * sr, kClickCutoff), sr);

    const float h = clamp01(hardness * (0.5f + 0.5f * velocity));
    pulse.start(static_cast<int>(std::max(2.0f, sr * (0.006f - 0.0054f * h))));

    // Drumhead modes: the fundamental rings 1.1 x the body decay, the upper
    // modes shorter with their ratio and with muffle.
    const float B = 0.6f + 0.4f * h;
    modes.setup(0, f0, std::max(1.1f * D, 0.01f), 2.2f * B, sr);
    const float Dm = D * (1.0f - 0.8f * muffle);
    for (int k = 1; k < kNumModes; ++k)
    {
        const float ratio = kDrumheadModes[k];
        modes.setup(k, f0 * ratio, std::max(Dm / std::pow(ratio, 1.6f), 0.01f),
                       2.2f * B * 0.55f / static_cast<float>(k), sr);
    }

    glide = velocity * 0.35f * clamp01(pitchAmt / 48.0f);
    glideCoef = decayCoef(kGlideTime, sr);
    glideCounter = 0;
    beaterEnv.set(0.05f + 0.35f * h, decayCoef(kBeaterTime, sr));
    beaterLp.q = onePoleCoef(1500.0f + 6500.0f * h, sr);
}

float KickVoice::renderSample(const float* params, float bodyOut, float sinSub, float sinTone)
{
    const float sr = sampleRate;
    const float blend = params[kBlend];

    const float amp = ampEnv.next();
    const float punch = punchEnv.next();
    const float subAmp = subEnv.next();

    const float z1 = noise();
    const float lp1 = clickLp.tick(z1);
    const float clickAmp = clickEnv.next();
    const float toneAmp = toneEnv.next();

    if (glideCounter % kGlideInterval == 0 && glide > 0.0001f)
        for (int k = 0; k < kNumModes; ++k)
            modes.retune(k, (1.0f + glide) * f0 * kDrumheadModes[k], sr);
    glide *= glideCoef;
    ++glideCounter;

    const float x = pulse.next();
    const float modal = modes.tick(x);

    const float z2 = noise();
    const float lp2 = beaterLp.tick(z2);
    const float e = beaterEnv.next();

    const float S = 0.9f * bodyOut * amp * (1.0f + punch) + 0.8f * subAmp * sinSub
                    + clickAmp * (z1 - lp1) + toneAmp * sinTone;
    const float N = modal + e * lp2;
    return applyFade((1.0f - blend) * 0.6f * S + blend * 0.3f * N);
}

float KickVoice::process(const float* params)
{
    age += 1.0f;
    stepOscillators(osc);
    // The three oscillators' sines in one go: body, sub, click tone.
    float sines[4] = { kTwoPi * osc.body.p, kTwoPi * osc.sub.p, kTwoPi * osc.tone.p, 0.0f };
    sin4(sines, sines);
    float bodyOut = sines[0];

    const float shape = params[14];
    if (shape > 0.001f)
    {
        const float s = 1.0f + 7.0f * shape;
        float t[4] = { s * bodyOut, s, 0.0f, 0.0f }; // the shaped sample and its normaliser in one go
        tanh4(t, t);
        bodyOut = t[0] / t[1];
    }
    return renderSample(params, bodyOut, sines[1], sines[2]);
}

int KickVoice::processBlock(const float* params, float* out, int n)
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
// oscillators runs ahead to collect every sample's sine arguments; the sines
// and the shaping tanh are then evaluated four samples at a time (each lane of
// sin4 and tanh4 is independent of the others, so the values are the ones
// process() gets), and the loop advances the real oscillators itself so their
// state is right wherever it stops.
int KickVoice::renderChunk(const float* params, float* out, int n)
{
    alignas(16) float sines[3 * kChunk]; // body at [0, n), sub at [n, 2n), tone at [2n, 3n)
    float* const sinBody = sines;
    float* const sinSub = sines + n;
    float* const sinTone = sines + 2 * n;
    Oscillators ahead = osc;
    for (int j = 0; j < n; ++j)
    {
        stepOscillators(ahead);
        sinBody[j] = kTwoPi * ahead.body.p;
        sinSub[j] = kTwoPi * ahead.sub.p;
        sinTone[j] = kTwoPi * ahead.tone.p;
    }
    sinBlock(sines, sines, 3 * n);

    const float shape = params[14];
    alignas(16) float shaped[kChunk];
    float* bodyOut = sinBody;
    if (shape > 0.001f)
    {
        const float s = 1.0f + 7.0f * shape;
        for (int j = 0; j < n; ++j)
            shaped[j] = s * sinBody[j];
        tanhBlock(shaped, shaped, n);
        float t[4] = { s, 0.0f, 0.0f, 0.0f }; // the normaliser, once for the block
        tanh4(t, t);
        const float norm = t[0];
        for (int j = 0; j < n; ++j)
            shaped[j] = shaped[j] / norm;
        bodyOut = shaped;
    }

    for (int j = 0; j < n; ++j)
    {
        age += 1.0f;
        stepOscillators(osc);
        out[j] = renderSample(params, bodyOut[j], sinSub[j], sinTone[j]);
        if (!active())
            return j + 1;
    }
    return n;
}

bool KickVoice::active() const
{
    return ampEnv.value > 0.0001f || subEnv.value > 0.0001f || std::fabs(modes.output(0)) > 0.00001f
           || pulse.running() || age < kMinActiveSamples;
}

} // namespace kv
