#pragma once
// Kick: a synth model (pitch-swept sine body, sub sine, noise click and an
// 1800 Hz tone) blended with a natural model (beater pulse into seven drumhead
// modes that glide down from a velocity-dependent overshoot, plus beater noise).

#include "DrumVoice.h"
#include "ModalBank.h"

namespace kv
{

class KickVoice final : public DrumVoice
{
public:
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    int processBlock(const float* params, float* out, int n) override { return renderBlock(*this, params, out, n); }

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

    float f0 = kBaseFreq;
    float depth = 0.0f;
    float toneInc = 0.0f, subInc = 0.0f;
    Phase body, sub, tone;
    Env pitchEnv, ampEnv, subEnv, clickEnv, toneEnv, punchEnv, beaterEnv;
    OnePole clickLp, beaterLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float glide = 0.0f, glideCoef = 0.0f;
    int glideCounter = 0;
};

} // namespace kv
