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
    const float pitchAmt = params[KickSlot::kPitchAmt];
    const float pitchDecay = params[KickSlot::kPitchDecay];
    const float click = params[KickSlot::kClick];
    const float hardness = params[KickSlot::kHardness];
    const float subLevel = params[KickSlot::kSub];
    const float muffle = params[KickSlot::kMuffle];
    const float punch = params[KickSlot::kPunch];

    f0 = kBaseFreq * semitoneRatio(tune + 0.35f * info.variation * b1);
    const float D = decay * (1.0f + 0.12f * info.variation * b2);

    osc.body = {};
    osc.sub = {};
    osc.tone = {};
    subInc = f0 / sr;
    toneInc = kToneFreq / sr;
    depth = std::pow(2.0f, pitchAmt / 12.0f) - 1.0f;
    osc.pitchEnv.set(1.0f, decayCoef(6.9f * pitchDecay, sr));
    state.amp.set(1.0f, decayCoef(D, sr));
    state.sub.set(subLevel, decayCoef(1.4f * D, sr));
    state.click.set((0.5f + 0.5f * velocity) * click, decayCoef(kClickTime, sr));
    state.tone.set(0.6f * click, decayCoef(kToneTime, sr));
    state.punch.set(1.6f * punch, decayCoef(kPunchTime, sr));
    state.clickLp.q = onePoleCoef(std::min(0.49f * sr, kClickCutoff), sr);

    const float h = clamp01(hardness * (0.5f + 0.5f * velocity));
    state.pulse.start(static_cast<int>(std::max(2.0f, sr * (0.006f - 0.0054f * h))));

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

    state.glide = velocity * 0.35f * clamp01(pitchAmt / 48.0f);
    glideCoef = decayCoef(kGlideTime, sr);
    state.glideCounter = 0;
    state.beater.set(0.05f + 0.35f * h, decayCoef(kBeaterTime, sr));
    state.beaterLp.q = onePoleCoef(1500.0f + 6500.0f * h, sr);
}

void KickVoice::retune(float glide)
{
    for (int k = 0; k < kNumModes; ++k)
        modes.retune(k, (1.0f + glide) * f0 * kDrumheadModes[k], sampleRate);
}

float KickVoice::process(const float* params)
{
    stepOscillators(osc);
    // The three oscillators' sines in one go: body, sub, click tone.
    float sines[4] = { kTwoPi * osc.body.p, kTwoPi * osc.sub.p, kTwoPi * osc.tone.p, 0.0f };
    sin4(sines, sines);
    float bodyOut = sines[0];

    const float shape = params[KickSlot::kShape];
    if (shape > 0.001f)
    {
        const float s = 1.0f + 7.0f * shape;
        float t[4] = { s * bodyOut, s, 0.0f, 0.0f }; // the shaped sample and its normaliser in one go
        tanh4(t, t);
        bodyOut = t[0] / t[1];
    }
    float out;
    mixLoop(params, &bodyOut, &sines[1], &sines[2], &out, 1);
    return out;
}

int KickVoice::processBlock(const float* params, float* out, int n)
{
    return renderInChunks(out, n, kChunk, [&](float* o, int m) { return renderChunk(params, o, m); });
}

int KickVoice::mixLoop(const float* params, const float* bodyOut, const float* sinSub, const float* sinTone,
                       float* out, int n)
{
    const float blend = params[kBlend];
    LoopState m = state;
    DrumModes<kNumModes>::Lanes lanes(modes);
    Rng r = rng;
    float age1 = age;
    int j = 0;
    while (j < n)
    {
        age1 += 1.0f;
        const float amp = m.amp.next();
        const float punch = m.punch.next();
        const float subAmp = m.sub.next();

        const float z1 = r.bipolar();
        const float lp1 = m.clickLp.tick(z1);
        const float clickAmp = m.click.next();
        const float toneAmp = m.tone.next();

        if (m.glideCounter % kGlideInterval == 0 && m.glide > 0.0001f)
        {
            retune(m.glide);
            lanes.reload(modes);
        }
        m.glide *= glideCoef;
        ++m.glideCounter;

        const float x = m.pulse.next();
        const float modal = lanes.tick(x);

        const float z2 = r.bipolar();
        const float lp2 = m.beaterLp.tick(z2);
        const float e = m.beater.next();

        const float S = 0.9f * bodyOut[j] * amp * (1.0f + punch) + 0.8f * subAmp * sinSub[j]
                        + clickAmp * (z1 - lp1) + toneAmp * sinTone[j];
        const float N = modal + e * lp2;
        out[j] = applyFade((1.0f - blend) * 0.6f * S + blend * 0.3f * N);
        ++j;
        if (!sounding(m, age1, lanes.output(0)))
            break;
    }
    lanes.save(modes);
    state = m;
    rng = r;
    age = age1;
    return j;
}

// Up to n <= kChunk samples, as process() and active() in turn: the body, sub
// and tone sines gathered ahead (see renderOscillatorChunk), then shaped and
// mixed by shapeAndMix.
int KickVoice::renderChunk(const float* params, float* out, int n)
{
    alignas(16) float sines[3 * kChunk + 3]; // body at [0, n), sub at [n, 2n), tone at [2n, 3n), 3 zeros
    const auto step = [this](Oscillators& o) { stepOscillators(o); };
    const auto arguments = [&sines, n](const Oscillators& o, int j) {
        sines[j] = kTwoPi * o.body.p;
        sines[n + j] = kTwoPi * o.sub.p;
        sines[2 * n + j] = kTwoPi * o.tone.p;
    };
    return renderOscillatorChunk<3>(osc, sines, n, step, arguments,
                                    [&] { return shapeAndMix(params, sines, out, n); });
}

int KickVoice::shapeAndMix(const float* params, float* sines, float* out, int n)
{
    float* const sinBody = sines;
    float* const sinSub = sines + n;
    float* const sinTone = sines + 2 * n;
    sines[3 * n] = sines[3 * n + 1] = sines[3 * n + 2] = 0.0f;

    // The shaping tanh four samples at a time, as the sines.
    const float shape = params[KickSlot::kShape];
    alignas(16) float shaped[kChunk + 3];
    float* bodyOut = sinBody;
    if (shape > 0.001f)
    {
        const float s = 1.0f + 7.0f * shape;
        float t[4] = { s, 0.0f, 0.0f, 0.0f }; // the normaliser, once for the block
        tanh4(t, t);
        const float norm = t[0];
#if KORVANE_SIMD_SSE2
        // Four samples at a time, the division too: a quotient is correctly
        // rounded in a lane as in a scalar divide. Past n the lanes read the
        // next sines (or the zeros) and their results are never used.
        const __m128 sv = _mm_set1_ps(s);
        const __m128 nv = _mm_set1_ps(norm);
        for (int j = 0; j < n; j += 4)
            _mm_store_ps(shaped + j, _mm_div_ps(tanh4(_mm_mul_ps(sv, _mm_load_ps(sinBody + j))), nv));
#else
        for (int j = 0; j < n; ++j)
            shaped[j] = s * sinBody[j];
        tanhBlock(shaped, shaped, n);
        for (int j = 0; j < n; ++j)
            shaped[j] = shaped[j] / norm;
#endif
        bodyOut = shaped;
    }
    return mixLoop(params, bodyOut, sinSub, sinTone, out, n);
}

bool KickVoice::active() const
{
    return sounding(state, age, modes.output(0));
}

} // namespace kv
