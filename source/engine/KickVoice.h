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

    // Everything after the oscillators: the envelopes, the click, the modes and
    // the mix. bodyOut is the body sine after the shaping.
    inline float renderSample(const float* params, float bodyOut, float sinSub, float sinTone);
    int renderChunk(const float* params, float* out, int n);

    float f0 = kBaseFreq;
    float depth = 0.0f;
    float toneInc = 0.0f, subInc = 0.0f;
    Oscillators osc;
    Env ampEnv, subEnv, clickEnv, toneEnv, punchEnv, beaterEnv;
    OnePole clickLp, beaterLp;
    StrikePulse pulse;
    ModalBank<kNumModes> modes;
    float glide = 0.0f, glideCoef = 0.0f;
    int glideCounter = 0;
};

} // namespace kv
