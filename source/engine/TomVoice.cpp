/*
 * Renders the tom, with the same split as the other voices: trigger() sets up a hit, process()
 * renders one sample and processBlock() renders chunks. Both rendering paths step the body
 * oscillator apart from the rest, evaluate its sine through sin4 and hand it to mixLoop. mixLoop
 * advances local copies of the loop state, the modes, the random state and the age, and stores
 * them back when it ends. During the hit, mixLoop calls retune() to pull the modes down from a
 * velocity-scaled glide towards their resting frequencies.
 */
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
    const float pitchAmt = params[TomSlot::kPitchAmt];
    const float pitchDecay = params[TomSlot::kPitchDecay];
    const float stick = params[TomSlot::kStick];
    const float muffle = params[TomSlot::kMuffle];
    const float noiseLevel = params[TomSlot::kNoise];
    const float ring = params[TomSlot::kRing];

    // This voice alone adds the per-note semitone offset to the tune.
    f0 = kBaseFreq * semitoneRatio(tune + info.semitones + 0.3f * info.variation * b1);
    const float D = decay * (1.0f + 0.1f * info.variation * b2);

    osc.phase = {};
    // Pitch amount in semitones: 12 gives a depth of 1, so the oscillator frequency is scaled by 1
    // + pitchEnv.
    depth = std::pow(2.0f, pitchAmt / 12.0f) - 1.0f;
    // The envelope's time is 6.9 times pitchDecay.
    osc.pitchEnv.set(1.0f, decayCoef(6.9f * pitchDecay, sr));
    state.amp.set(1.0f, decayCoef(D, sr));
    state.noise.set(noiseLevel, decayCoef(0.3f * D, sr));
    // The noise band is centred at four times the pitch: 440 Hz when f0 is 110 Hz.
    state.noiseFilter.setup(4.0f * f0, kNoiseDamping, sr);
    state.stick.set((0.4f + 0.6f * velocity) * stick, decayCoef(kStickTime, sr));
    state.stickLp.q = onePoleCoef(std::min(0.49f * sr, kStickCutoff), sr);

    const float hs = clamp01(0.2f + 0.8f * stick * velocity);
    // At 48 kHz, hs 1 gives 0.0004 s, or 19 samples, and the pulse never lasts fewer than 2
    // samples.
    state.pulse.start(static_cast<int>(std::max(2.0f, sr * (0.004f - 0.0036f * hs))));

    // Muffle shortens the fundamental by up to half, the upper modes by up to
    // four fifths; ring lengthens only the upper modes.
    modes.setup(0, f0, std::max(D * (1.0f - 0.5f * muffle), 0.01f), 1.8f, sr);
    for (int k = 1; k < kNumModes; ++k)
    {
        const float ratio = kDrumheadModes[k];
        // With muffle 1 and ring 0, an upper mode's decay is 0.2 × 0.3 = 0.06 times D over
        // ratio^1.2, never below 0.01 s.
        modes.setup(k, f0 * ratio,
                       std::max((1.0f - 0.8f * muffle) * D * (0.3f + 0.9f * ring) / std::pow(ratio, 1.2f), 0.01f),
                       1.8f * 0.7f / std::sqrt(static_cast<float>(k + 1)), sr);
    }

    // Velocity 1 with an amount of 24 semitones starts the modes 30 % sharp.
    state.glide = velocity * 0.3f * clamp01(pitchAmt / 24.0f);
    glideCoef = decayCoef(kGlideTime, sr);
    // Counter 0 makes the loop's first sample retune the modes.
    state.glideCounter = 0;
}

void TomVoice::retune(float glide)
{
    for (int k = 0; k < kNumModes; ++k)
        modes.retune(k, (1.0f + glide) * f0 * kDrumheadModes[k], sampleRate);
}

float TomVoice::process(const float* params)
{
    stepOscillator(osc);
    float sine[4] = { kTwoPi * osc.phase.p, 0.0f, 0.0f, 0.0f };
    sin4(sine, sine);
    float out;
    mixLoop(params, &sine[0], &out, 1);
    return out;
}

int TomVoice::processBlock(const float* params, float* out, int n)
{
    return renderInChunks(out, n, kChunk, [&](float* o, int m) { return renderChunk(params, o, m); });
}

int TomVoice::mixLoop(const float* params, const float* sinBody, float* out, int n)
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
        const float z = r.bipolar();

        const float a = m.amp.next();

        m.noiseFilter.tick(z);
        const float bp = m.noiseFilter.bp;
        const float nz = m.noise.next();
        // The stick level is read before next(), and both stick terms use that value.
        const float st = m.stick.value;

        // Retunes only every kGlideInterval samples while the glide lasts. The lanes are a copy of
        // modes, so they must reload to pick up the new tuning.
        if (m.glideCounter % kGlideInterval == 0 && m.glide > 0.0001f)
        {
            retune(m.glide);
            lanes.reload(modes);
        }
        // The glide decays every sample, including those that do not retune.
        m.glide *= glideCoef;
        ++m.glideCounter;

        const float lp1 = m.stickLp.tick(z);
        const float x = m.pulse.next();
        const float M = lanes.tick(x);
        // The second tick on the same z feeds the natural stick noise; removing either tick
        // changes the other one's output.
        const float lp2 = m.stickLp.tick(z);
        m.stick.next();

        const float S = 2.0f * bp * nz + a * sinBody[j] + st * (z - lp1);
        const float N = M + 0.7f * st * (z - lp2);
        out[j] = applyFade((1.0f - blend) * 0.8f * S + blend * 0.22f * N);
        ++j;
        // The check comes after the write, so the sample at which the voice stops sounding is
        // still returned in j.
        if (!sounding(m, age1, lanes.output(0)))
            break;
    }
    lanes.save(modes);
    state = m;
    rng = r;
    age = age1;
    return j;
}

// Up to n <= kChunk samples, as process() and active() in turn: the body sine
// gathered ahead (see renderOscillatorChunk), then the sample loop.
int TomVoice::renderChunk(const float* params, float* out, int n)
{
    alignas(16) float sines[kChunk];
    const auto step = [this](Oscillator& o) { stepOscillator(o); };
    const auto arguments = [&sines](const Oscillator& o, int j) { sines[j] = kTwoPi * o.phase.p; };
    // The oscillator copy fills sines one argument per sample, and mixLoop then reads them as the
    // body sine.
    return renderOscillatorChunk<1>(osc, sines, n, step, arguments, [&] { return mixLoop(params, sines, out, n); });
}

bool TomVoice::active() const
{
    return sounding(state, age, modes.output(0));
}

} // namespace kv
