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
    int processBlock(const float* params, float* out, int n) override { return renderBlock(*this, params, out, n); }

    static constexpr int kNumModes = 7;

    float baseFrequency() const { return f0; }

private:
    static constexpr float kBaseFreq = 110.0f;     // Hz at tune 0
    static constexpr float kStickTime = 0.004f;    // s
    static constexpr float kGlideTime = 0.08f;     // s
    static constexpr float kStickCutoff = 2500.0f; // Hz
    static constexpr float kNoiseDamping = 1.412f;
    static constexpr int kGlideInterval = 16;      // samples between mode retunes

    float f0 = kBaseFreq;
    float depth = 0.0f;
    Phase phase;
    Env pitchEnv, ampEnv, noiseEnv, stickEnv;
    Svf noiseFilter;
    OnePole stickLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float glide = 0.0f, glideCoef = 0.0f;
    int glideCounter = 0;
};

} // namespace kv
