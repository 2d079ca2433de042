#pragma once
// Snare: a synth model (two detuned sines with a pitch drop, a band of noise
// for the wires and a stick click) blended with a natural model (stick pulse
// into eight drumhead modes whose ringing drives a wire buzz through an
// envelope follower, plus stick noise).

#include "DrumVoice.h"
#include "DrumModes.h"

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

    // What the sample loop advances besides the modes and the random state:
    // the envelopes, the filters, the strike pulse and the wire follower.
    struct LoopState
    {
        Env bodyA, bodyB, noise, stick, buzz;
        OnePole bandHp, bandLp, stickLp, wireLp;
        StrikePulse pulse;
        float follower = 0.0f;
        Svf wireFilter;
    };

    // n samples from the given body sines into out, as process() and active()
    // in turn with the oscillators left aside: stops after the sample at which
    // active() turns false and returns how many samples were written. Runs on
    // local copies of the state, which the stores to out cannot alias, so the
    // compiler keeps them in registers.
    int mixLoop(const float* params, const float* sin1, const float* sin2, float* out, int n);
    int renderChunk(const float* params, float* out, int n);

    // active() given the sample loop's state, the age and the outputs of modes 0 and 1.
    static bool sounding(const LoopState& m, float age, float mode0, float mode1)
    {
        return m.bodyA.value > 0.0001f || m.noise.value > 0.0001f || m.follower > 0.0001f
               || std::fabs(mode0) + std::fabs(mode1) > 0.00001f || age < kMinActiveSamples;
    }

    float f0 = kBaseFreq;
    Oscillators osc;
    LoopState state;
    DrumModes<kNumModes> modes;
    float followerRelease = 0.0f;
};

} // namespace kv
