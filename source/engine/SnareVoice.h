#pragma once
// Snare: a synth model (two detuned sines with a pitch drop, a band of noise
// for the wires and a stick click) blended with a natural model (stick pulse
// into eight drumhead modes whose ringing drives a wire buzz through an
// envelope follower, plus stick noise).

#include "DrumVoice.h"
#include "ModalBank.h"

namespace kv
{

class SnareVoice final : public DrumVoice
{
public:
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    int processBlock(const float* params, float* out, int n) override { return renderBlock(*this, params, out, n); }

    static constexpr int kNumModes = 8;

private:
    static constexpr float kBaseFreq = 180.0f;     // Hz at tune 0
    static constexpr float kSecondSine = 1.62f;    // ratio of the second body sine
    static constexpr float kDropTime = 0.06f;      // s
    static constexpr float kStickTime = 0.004f;    // s
    static constexpr float kBuzzTime = 0.006f;     // s
    static constexpr float kStickCutoff = 3000.0f; // Hz
    static constexpr float kWireCutoff = 1200.0f;  // Hz
    static constexpr float kWireDamping = 1.51f;

    float f0 = kBaseFreq;
    Phase phase1, phase2;
    Env bodyA, bodyB, drop, noiseEnv, stickEnv, buzzEnv;
    OnePole bandHp, bandLp, stickLp, wireLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float follower = 0.0f, followerRelease = 0.0f;
    Svf wireFilter;
};

} // namespace kv
