#pragma once
// The real-time drum kit: six channels (two voices and a strip each), the
// shared room and the master bus (glue -> tape -> output gain -> soft clip).
//
// Threads: a kit is used by one thread at a time. prepare() allocates and may
// only run while no other call is in progress. setParams(), hit() and
// process() are real-time safe (RT): they never lock and never allocate,
// except the first hit() on each clap voice after prepare(), which sizes its
// small hands buffer.

#include "Channel.h"
#include "Reverb.h"
#include "../model/Catalogue.h"

#include <cstdint>

namespace kv
{

class Kit
{
public:
    Kit();

    // Makes the kit ready for a sample rate: fresh voices, cleared strips and room. Allocates.
    void prepare(double sampleRate);
    // Takes a parameter snapshot. RT.
    void setParams(const KitParams& p);
    // Strikes one instrument; velocity 0..1 (clamped), semitones added to the voice's tune. RT.
    void hit(Inst inst, float velocity, float semitones);
    // Writes numSamples stereo samples (does not add). Nothing happens below 1. RT.
    void process(float* left, float* right, int numSamples);

    // True while any voice of any channel is sounding.
    bool anyVoiceActive() const;

    float sampleRate = 48000.0f;
    KitParams params;
    Channel channels[kNumInsts];
    Reverb reverb;
    std::uint32_t rng = 0x9E3779B9u;
    float velGain[kNumInsts] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float glueEnv = 0.0f;
    float glueAttack = 0.9f;
    float glueRelease = 0.999f;
    float glueThresholdDb = -6.0f;
    float glueMakeup = 1.0f;
    float glueQuietEnv = 0.0f; // below this envelope the glue's gain is 1
    float tapeDrive = 1.0f;
    float tapeNorm = 0.76159416f; // tanh(tapeDrive)

private:
    static constexpr std::uint32_t kPreparedSeed = 24301;
    static constexpr float kBusSwitchOn = 0.001f; // glue and tape switch on above this

    std::uint32_t stepRng();
    // At most Channel::kMaxBlock samples: every channel in turn, then the room and the bus.
    void processBlock(float* left, float* right, int numSamples);
    // The room and the master bus over at most Channel::kMaxBlock samples.
    void busBlock(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n);
};

// Master bus soft clip: values beyond 0.9 bend towards 1 and never pass it.
float softClip(float x);

} // namespace kv
