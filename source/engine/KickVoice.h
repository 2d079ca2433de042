#pragma once
// Kick: a synth model (pitch-swept sine body, sub sine, noise click and an
// 1800 Hz tone) blended with a natural model (beater pulse into seven drumhead
// modes that glide down from a velocity-dependent overshoot, plus beater noise).

#include "DrumModes.h"
#include "DrumVoice.h"

namespace kv
{


class KickVoice final : public DrumVoice
{
public:
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    // Gathers the block's sine and shaping arguments first and evaluates them
    // four at a time; the samples are the same as process() gives.
    int processBlock(const float* params, float* out, int n) override;

    static constexpr int kNumModes = 7;

private:
    static constexpr float kBaseFreq = 50.0f;     // Hz at tune 0
    static constexpr float kToneFreq = 1800.0f;   // Hz, the click tone
    static constexpr float kClickTime = 0.004f;   // s
    static constexpr float kToneTime = 0.012f;    // s
    static constexpr float kPunchTime = 0.03f;    // s
    static constexpr float kGlideTime = 0.05f;    // s
    static constexpr float kBeaterTime = 0.003f;  // s
    static constexpr float kClickCutoff = 2500.0f; // Hz
    static constexpr int kGlideInterval = 16;     // samples between mode retunes
    static constexpr int kChunk = 64;             // samples whose sines processBlock gathers at once

    // The three oscillators and the pitch sweep. They depend only on their own
    // state and the hit's constants, never on the output, so processBlock can
    // run a copy of them ahead to collect a block's sine arguments.
    struct Oscillators
    {
        Env pitchEnv;
        Phase body, sub, tone;
    };

    // Advances the sweep and the three phases by one sample.
    void stepOscillators(Oscillators& o) const
    {
        const float pe = o.pitchEnv.next();
        o.body.advance(f0 * (1.0f + depth * pe) / sampleRate);
        o.sub.advance(subInc);
        o.tone.advance(toneInc);
    }

    // What the sample loop advances besides the modes and the random state:
    // the envelopes, the noise filters, the beater pulse and the glide.
    struct LoopState
    {
        Env amp, sub, click, tone, punch, beater;
        OnePole clickLp, beaterLp;
        StrikePulse pulse;
        float glide = 0.0f;
        int glideCounter = 0;
    };

    // Retunes the modes to (1 + glide) times their resting frequencies. Kept
    // out of the sample loop: it runs one sample in kGlideInterval, and only
    // while the glide lasts.
    void retune(float glide);
    // n samples from the given body (after the shaping), sub and tone sines
    // into out, as process() and active() in turn with the oscillators left
    // aside: stops after the sample at which active() turns false and returns
    // how many samples were written. Runs on local copies of the state, which
    // the stores to out cannot alias, so the compiler keeps them in registers.
    int mixLoop(const float* params, const float* bodyOut, const float* sinSub, const float* sinTone, float* out,
                int n);
    int renderChunk(const float* params, float* out, int n);
    // The chunk's n samples from its gathered sines (3 * n + 3 values, the
    // last three set to zero here): the body through the shaping, then mixLoop.
    int shapeAndMix(const float* params, float* sines, float* out, int n);

    // active() given the sample loop's state, the age and mode 0's output.
    static bool sounding(const LoopState& m, float age, float firstMode)
    {
        return m.amp.value > 0.0001f || m.sub.value > 0.0001f || std::fabs(firstMode) > 0.00001f
               || m.pulse.running() || age < kMinActiveSamples;
    }

    float f0 = kBaseFreq;
    float depth = 0.0f;
    float toneInc = 0.0f, subInc = 0.0f;
    Oscillators osc;
    LoopState state;
    DrumModes<kNumModes> modes;
    float glideCoef = 0.0f;
};

} // namespace kv
