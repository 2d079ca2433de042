#pragma once
// Clap: a train of noise bursts through a resonant band-pass, a decaying tail
// after the last burst and a slightly delayed copy for a second pair of hands.
// blend sets how loose the train is (burst levels, pitches and timing).

#include "DrumVoice.h"

#include <vector>

namespace kv
{

class ClapVoice final : public DrumVoice
{
public:
    // Sizes the hands buffer for the rate (it holds 20 ms), so that trigger() never allocates.
    void prepare(float sr) override;
    void trigger(const float* params, const HitInfo& info) override;
    float process(const float* params) override;
    bool active() const override;
    int processBlock(const float* params, float* out, int n) override;

    static constexpr int kMaxBursts = 8;

    // Read-only views for tests and tools.
    int burstCount() const { return numBursts; }
    int burstOnset(int i) const { return onsets[i]; }
    float burstLevel(int i) const { return levels[i]; }
    float burstFreq(int i) const { return freqs[i]; }
    int handsDelay() const { return delaySamples; }
    int handsBufferSize() const { return static_cast<int>(hands.size()); }
    float filterDamping() const { return bp1.k; }

private:
    static constexpr float kBaseFreq = 1100.0f;  // Hz band centre at tune 0
    static constexpr float kSecondBand = 0.72f;  // second band-pass relative to the first
    static constexpr float kTailLevel = 0.55f;
    static constexpr float kMinGap = 0.0005f;    // s, smallest burst onset time step
    static constexpr float kHandsTime = 0.02f;   // s held by the hands buffer

    // n samples into out, as process() and active() in turn: stops after the
    // sample at which active() turns false and returns how many samples were
    // written. Runs on local copies of the state, which the stores to out
    // cannot alias, so the compiler keeps them in registers.
    int render(float* out, int n);

    int numBursts = 1;
    int onsets[kMaxBursts] {};
    float levels[kMaxBursts] {};
    float freqs[kMaxBursts] {};
    int burstIndex = 0;
    int counter = 0;
    float damping = 2.0f;
    Svf bp1, bp2;
    Env burstEnv, tailEnv;
    float tailCoef = 0.0f;
    float handsGain = 0.0f;
    int delaySamples = 0;
    std::vector<float> hands;
    int writePos = 0;
    OnePole toneLp;
    float tone = 0.0f;
};

} // namespace kv
