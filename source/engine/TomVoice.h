#pragma once
// Tom: a synth model (pitch-swept sine, a noise band at four times the pitch
// and a stick click) blended with a natural model (stick pulse into seven
// drumhead modes with a velocity-dependent downward glide, plus stick noise).
// The only voice that reads the per-note semitone offset.

#include "DrumVoice.h"
#include "DrumModes.h"

namespace kv
{

class TomVoice final : public DrumVoice
{
public:
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    // Gathers the block's sine arguments first and evaluates them four at a
    // time; the samples are the same as process() gives.
    int processBlock(const float* params, float* out, int n) override;

    static constexpr int kNumModes = 7;

    float baseFrequency() const { return f0; }

private:
    static constexpr float kBaseFreq = 110.0f;     // Hz at tune 0
    static constexpr float kStickTime = 0.004f;    // s
    static constexpr float kGlideTime = 0.08f;     // s
    static constexpr float kStickCutoff = 2500.0f; // Hz
    static constexpr float kNoiseDamping = 1.412f;
    static constexpr int kGlideInterval = 16;      // samples between mode retunes
    static constexpr int kChunk = 64;              // samples whose sines processBlock gathers at once

    // The body sine and its pitch sweep. They depend only on their own state
    // and the hit's constants, never on the output, so processBlock can run a
    // copy of them ahead to collect a block's sine arguments.
    struct Oscillator
    {
        Env pitchEnv;
        Phase phase;
    };

    // Advances the sweep and the phase by one sample.
    void stepOscillator(Oscillator& o) const
    {
        const float pe = o.pitchEnv.next();
        o.phase.advance(f0 * (1.0f + depth * pe) / sampleRate);
    }

    // What the sample loop advances besides the modes and the random state:
    // the envelopes, the noise band, the stick filter, the stick pulse and the
    // glide.
    struct LoopState
    {
        Env amp, noise, stick;
        Svf noiseFilter;
        OnePole stickLp;
        StrikePulse pulse;
        float glide = 0.0f;
        int glideCounter = 0;
    };

    // Retunes the modes to (1 + glide) times their resting frequencies. Kept
    // out of the sample loop: it runs one sample in kGlideInterval, and only
    // while the glide lasts.
    void retune(float glide);
    // n samples from the given body sines into out, as process() and active()
    // in turn with the oscillator left aside: stops after the sample at which
    // active() turns false and returns how many samples were written. Runs on
    // local copies of the state, which the stores to out cannot alias, so the
    // compiler keeps them in registers.
    int mixLoop(const float* params, const float* sinBody, float* out, int n);
    int renderChunk(const float* params, float* out, int n);

    // active() given the sample loop's state, the age and mode 0's output.
    static bool sounding(const LoopState& m, float age, float firstMode)
    {
        return m.amp.value > 0.0001f || std::fabs(firstMode) > 0.00001f || age < kMinActiveSamples;
    }

    float f0 = kBaseFreq;
    float depth = 0.0f;
    Oscillator osc;
    LoopState state;
    DrumModes<kNumModes> modes;
    float glideCoef = 0.0f;
};

} // namespace kv
