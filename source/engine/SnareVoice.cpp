/*
 * Renders the snare one sample or one block at a time, after trigger() has set up that hit.
 * trigger() draws three random values, then sets the pitch, the envelopes, the filters, the strike
 * pulse and the drumhead modes from the parameters. process() steps the oscillators and takes
 * their two sines, then runs mixLoop for a single sample. processBlock() goes through renderChunk,
 * which collects up to kChunk sine arguments ahead and then runs mixLoop over all of them. mixLoop
 * works on local copies of the loop state, the modes, the random state and the age, and stores
 * them back when it ends, so both paths leave the voice in the same state.
 */
#include "SnareVoice.h"

#include "SimdMath.h"

namespace kv
{

void SnareVoice::trigger(const float* params, const HitInfo& info)
{
    startHit(info);
    const float sr = sampleRate;
    // The three draws come before anything else, in a fixed order: they advance rng, whose later
    // values are the sample loop's noise, so adding or moving a draw changes every noise sample of
    // the hit.
    const float b1 = rng.bipolar();
    const float b2 = rng.bipolar();
    const float b3 = rng.bipolar();

    const float tune = params[kTune];
    const float decay = params[kDecay];
    const float bodyLevel = params[SnareSlot::kBody];
    const float snappy = params[SnareSlot::kSnappy];
    const float noiseDecay = params[SnareSlot::kNoiseDecay];
    const float noiseColor = params[SnareSlot::kNoiseColor];
    const float stick = params[SnareSlot::kStick];
    const float ring = params[SnareSlot::kRing];
    const float pitchDrop = params[SnareSlot::kPitchDrop];

    f0 = kBaseFreq * semitoneRatio(tune + 0.3f * info.variation * b1);
    // With variation 1 and b2 = 0.5, D is 1.05 times the decay; with variation 0 the draws have no
    // effect.
    const float D = decay * (1.0f + 0.1f * info.variation * b2);
    const float Dn = noiseDecay * (1.0f + 0.15f * info.variation * b3);

    osc.phase1 = {};
    osc.phase2 = {};
    state.bodyA.set(bodyLevel, decayCoef(D, sr));
    state.bodyB.set(0.6f * bodyLevel, decayCoef(0.6f * D, sr));
    // A drop of 12 semitones gives a depth of 2^1 - 1 = 1, which stepOscillators adds to 1 to
    // scale the frequency.
    osc.drop.set(std::pow(2.0f, pitchDrop / 12.0f) - 1.0f, decayCoef(kDropTime, sr));
    state.noise.set(snappy, decayCoef(Dn, sr));
    // Colour 0 to 1 moves the noise band from 300-3500 Hz to 2500-16000 Hz; at 0.5 it is 1400-9750
    // Hz.
    state.bandHp.q = onePoleCoef(300.0f + 2200.0f * noiseColor, sr);
    state.bandLp.q = onePoleCoef(3500.0f + 12500.0f * noiseColor, sr);
    state.stick.set((0.4f + 0.6f * velocity) * stick, decayCoef(kStickTime, sr));
    // Limiting the cutoff to 0.49 times the rate keeps it under half the rate: at 8 kHz it would
    // be 3920 Hz, not 3000.
    state.stickLp.q = onePoleCoef(std::min(0.49f * sr, kStickCutoff), sr);

    const float hs = clamp01(0.3f + 0.7f * velocity * stick);
    // At 48 kHz, hs 1 gives 0.0003 s, or 14 samples, and hs 0.3 gives 88 samples; the pulse never
    // lasts fewer than 2 samples.
    state.pulse.start(static_cast<int>(std::max(2.0f, sr * (0.0025f - 0.0022f * hs))));

    // Modes sit 5 % above the body pitch; ring lengthens all of them.
    const float fm = 1.05f * f0;
    // Ring 0 halves the body decay and ring 1 doubles it.
    const float Dr = D * (0.5f + 1.5f * ring);
    modes.setup(0, fm, std::max(Dr, 0.01f), 2.5f * bodyLevel, sr);
    for (int k = 1; k < kNumModes; ++k)
    {
        const float ratio = kDrumheadModes[k];
        // Higher modes decay faster by ratio^0.9 and are quieter by 1 / sqrt(k + 1), with decays
        // of at least 0.01 s.
        modes.setup(k, fm * ratio, std::max(Dr / std::pow(ratio, 0.9f), 0.01f),
                       2.5f * bodyLevel * 0.8f / std::sqrt(static_cast<float>(k + 1)), sr);
    }

    state.buzz.set(0.4f * hs, decayCoef(kBuzzTime, sr));
    state.follower = 0.0f;
    // The follower's release takes 0.35 times the noise decay, and never less than 0.01 s.
    followerRelease = std::exp(-1.0f / (sr * std::max(0.35f * Dn, 0.01f)));
    state.wireFilter.setup(2500.0f + 4500.0f * noiseColor, kWireDamping, sr);
    state.wireLp.q = onePoleCoef(std::min(0.49f * sr, kWireCutoff), sr);
}

float SnareVoice::process(const float* params)
{
    stepOscillators(osc);
    // Only two sines are needed, so the high lanes are zero.
    float sines[4] = { kTwoPi * osc.phase1.p, kTwoPi * osc.phase2.p, 0.0f, 0.0f };
    sin4(sines, sines);
    float out;
    mixLoop(params, &sines[0], &sines[1], &out, 1);
    return out;
}

int SnareVoice::processBlock(const float* params, float* out, int n)
{
    return renderInChunks(out, n, kChunk, [&](float* o, int m) { return renderChunk(params, o, m); });
}

int SnareVoice::mixLoop(const float* params, const float* sin1, const float* sin2, float* out, int n)
{
    const float blend = params[kBlend];
    const float wires = params[SnareSlot::kWires];
    const float stick = params[SnareSlot::kStick];
    LoopState m = state;
    DrumModes<kNumModes>::Lanes lanes(modes);
    Rng r = rng;
    float age1 = age;
    int j = 0;
    while (j < n)
    {
        age1 += 1.0f;
        const float z = r.bipolar();

        const float A = m.bodyA.next();
        const float B = m.bodyB.next();

        const float lo = m.bandHp.tick(z);
        const float band = m.bandLp.tick(z - lo);
        const float sn = m.noise.next();
        const float s1 = m.stickLp.tick(z);
        const float st = m.stick.next();

        const float bz = m.buzz.next();
        // The buzz level is read after next(), and the wire term in N uses that advanced value.
        const float bzNext = m.buzz.value;
        const float x = m.pulse.next() + 0.02f * z * bz;

        const float M = lanes.tick(x);

        const float absM = std::fabs(M);
        // The follower jumps up to a louder mode output at once and otherwise falls by
        // followerRelease each sample.
        m.follower = absM > m.follower ? absM : m.follower * followerRelease;

        m.wireFilter.tick(z);
        const float bp = m.wireFilter.bp;
        const float lw = m.wireLp.tick(bp);
        // stickLp runs twice per sample on the same z. s1 feeds the synth click and s2 the natural
        // stick noise, so taking out or moving either tick changes the other.
        const float s2 = m.stickLp.tick(z);

        const float S = A * sin1[j] + B * sin2[j] + 1.6f * sn * band
                        + st * (z - s1);
        const float N = M + 3.0f * wires * m.follower * (bp - lw) + stick * (z - s2) * bzNext;
        out[j] = applyFade((1.0f - blend) * 0.6f * S + blend * 0.13f * N);
        ++j;
        // The check comes after the write, so the sample at which the voice falls silent is still
        // written and counted in j.
        if (!sounding(m, age1, lanes.output(0), lanes.output(1)))
            break;
    }
    lanes.save(modes);
    state = m;
    rng = r;
    age = age1;
    return j;
}

// Up to n <= kChunk samples, as process() and active() in turn: the two body
// sines gathered ahead (see renderOscillatorChunk), then the sample loop.
int SnareVoice::renderChunk(const float* params, float* out, int n)
{
    // The first body sine takes [0, n) and the second takes [n, 2n).
    alignas(16) float sines[2 * kChunk]; // first body sine at [0, n), second at [n, 2n)
    const auto step = [this](Oscillators& o) { stepOscillators(o); };
    const auto arguments = [&sines, n](const Oscillators& o, int j) {
        sines[j] = kTwoPi * o.phase1.p;
        sines[n + j] = kTwoPi * o.phase2.p;
    };
    // The oscillator copy fills sines with two arguments per sample, and mixLoop then reads them
    // from the two halves.
    return renderOscillatorChunk<2>(osc, sines, n, step, arguments,
                                    [&] { return mixLoop(params, sines, sines + n, out, n); });
}

bool SnareVoice::active() const
{
    return sounding(state, age, modes.output(0), modes.output(1));
}

} // namespace kv
