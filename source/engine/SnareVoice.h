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
    // Gathers the block's sine arguments first and evaluates them four at a
    // time; the samples are the same as process() gives.
    int processBlock(const float* params, float* out, int n) override;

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
    static constexpr int kChunk = 64;              // samples whose sines processBlock gathers at once

    // The two body sines and their pitch drop. They depend only on their own
    // state and the hit's constants, never on the output, so processBlock can
    // run a copy of them ahead to collect a block's sine arguments.
    struct Oscillators
    {
        Env drop;
        Phase phase1, phase2;
    };

    // Advances the drop and both phases by one sample.
    void stepOscillators(Oscillators& o) const
    {
        const float m = 1.0f + o.drop.next();
        o.phase1.advance(f0 * m / sampleRate);
        o.phase2.advance(kSecondSine * f0 * m / sampleRate);
    }

    // Everything but the oscillators: the noise band, the stick, the modes,
    // the wires and the mix, given the two body sines.
    inline float renderSample(const float* params, float sin1, float sin2);
    int renderChunk(const float* params, float* out, int n);

    float f0 = kBaseFreq;
    Oscillators osc;
    Env bodyA, bodyB, noiseEnv, stickEnv, buzzEnv;
    OnePole bandHp, bandLp, stickLp, wireLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float follower = 0.0f, followerRelease = 0.0f;
    Svf wireFilter;
};

} // namespace kv
