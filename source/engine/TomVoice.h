#pragma once
// Tom: a synth model (pitch-swept sine, a noise band at four times the pitch
// and a stick click) blended with a natural model (stick pulse into seven
// drumhead modes with a velocity-dependent downward glide, plus stick noise).
// The only voice that reads the per-note semitone offset.

#include "DrumVoice.h"
#include "ModalBank.h"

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

    // Everything but the oscillator: the amplitude, the noise band, the stick,
    // the modes and the mix, given the body sine.
    inline float renderSample(const float* params, float sinBody);
    int renderChunk(const float* params, float* out, int n);

    float f0 = kBaseFreq;
    float depth = 0.0f;
    Oscillator osc;
    Env ampEnv, noiseEnv, stickEnv;
    Svf noiseFilter;
    OnePole stickLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float glide = 0.0f, glideCoef = 0.0f;
    int glideCounter = 0;
};

} // namespace kv
