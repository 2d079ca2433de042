#pragma once
// The real-time drum kit: six channels (two voices and a strip each), the
// shared room and the master bus (glue -> tape -> output gain -> soft clip).
//
// Threads: a kit is used by one thread at a time. prepare() allocates and may
// only run while no other call is in progress. setSmoothing(), setParams(),
// hit() and process() are real-time safe (RT): they never lock and never
// allocate (the clap voices' hands buffers are sized by prepare()). The const
// queries may be called by the thread that uses the kit.

#include "Channel.h"
#include "GlueCompressor.h"
#include "Reverb.h"
#include "../model/Catalogue.h"

#include <cstdint>

namespace kv
{

class Kit
{
public:
    Kit();

    // Per-instrument outputs for process(): an instrument whose left or right
    // buffer is set writes its channel's output there instead of into the mix.
    struct ChannelOutputs
    {
        float* left[kNumInsts] = {};  // nullptr: into the mix
        float* right[kNumInsts] = {}; // nullptr: into the mix
    };

    // Makes the kit ready for a sample rate: fresh voices, cleared strips and room. Allocates.
    void prepare(double sampleRate);
    // Live playing: with smoothing on, every later setParams() moves the values
    // that scale or mix a signal to their new settings over kRampTime instead
    // of in one step (the first setParams() after prepare() still sets them at
    // once). Off by default; turning it off ends a running ramp at once. RT.
    void setSmoothing(bool on);
    // Takes a parameter snapshot. RT.
    void setParams(const KitParams& p);
    // Strikes one instrument; velocity 0..1 (clamped), semitones added to the voice's tune. RT.
    void hit(Inst inst, float velocity, float semitones);
    // Writes numSamples stereo samples (does not add). Nothing happens below 1. RT.
    void process(float* left, float* right, int numSamples);
    // The same, with the instruments that outs routes out written to their own
    // buffers: numSamples samples each (written, not added), the channel's
    // output after its velocity gain, exactly what it would add to the mix,
    // and zeros while it is silent. Their room sends still feed the room,
    // which stays in the main output; their own outputs pass none of the
    // master bus (glue, tape, output gain, soft clip). With no instrument
    // routed out this is process(left, right, numSamples). The routed buffers
    // must not overlap left, right or each other. RT.
    void process(float* left, float* right, int numSamples, const ChannelOutputs& outs);

    // True while any voice of any channel is sounding.
    bool anyVoiceActive() const;
    // True when every voice is silent and the room and the bus have decayed
    // (their state cleared below -180 dB): until the next hit, process()
    // writes exact zeros and costs next to nothing.
    bool isSilent() const;

    // Length of a parameter ramp with smoothing on, in seconds.
    static constexpr float kRampTime = 0.015f;

    float sampleRate = 48000.0f;
    KitParams params;
    Channel channels[kNumInsts];
    Reverb reverb;
    std::uint32_t rng = 0x9E3779B9u;
    float velGain[kNumInsts] = { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    GlueCompressor glue; // setParams() derives its settings from params[kGlue]
    float tapeDrive = 1.0f;
    float tapeNorm = 0.76159416f; // tanh(tapeDrive)

private:
    static constexpr std::uint32_t kPreparedSeed = 24301;
    static constexpr float kBusSwitchOn = 0.001f; // glue and tape switch on above this

    // The bus values that move smoothly while a ramp runs (the glue's and the
    // tape's switches at 0.001 still act at once).
    struct BusSmoothed
    {
        float mix = 0.0f;
        float out = 0.0f;
        float glueThreshold = 0.0f; // dB
        float glueMakeup = 0.0f;    // linear gain
        float tapeDrive = 0.0f;
        float tapeNorm = 0.0f;
    };
    // The voices' parameters that they read while sounding and that scale or
    // mix their signals: every blend, the kick's shape, the snare's stick and
    // wires, the hats' metal. The voices read them once per block, so they
    // ramp in steps of at most Channel::kMaxBlock samples.
    static constexpr int kNumLiveSlots = 11;
    static const int kLiveSlots[kNumLiveSlots];

    std::uint32_t stepRng();
    // At most Channel::kMaxBlock samples: every channel in turn, then the room
    // and the bus. outs may be null; offset is the block's start within its buffers.
    void processBlock(float* left, float* right, int numSamples, const ChannelOutputs* outs, int offset);
    // The room and the master bus over at most Channel::kMaxBlock samples.
    void busBlock(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n);
    // The same while the bus values ramp, rampAtStart samples from the ramp's end at the first.
    void busBlockRamped(const float* dryL, const float* dryR, const float* send, float* outL, float* outR, int n,
                        int rampAtStart);
    bool glueOn() const { return params[kGlue] > kBusSwitchOn; }
    bool tapeOn() const { return params[kTape] > kBusSwitchOn; }
    // The bus values where setParams set them, and where the ramp has them r samples before its end.
    BusSmoothed busTargets() const;
    BusSmoothed busRampedAt(int r) const;
    // The ramp after n more samples: it ends exactly on every target.
    void advanceRamp(int n);
    // Every smoothed value on its target, no ramp running.
    void endRamp();
    // Once every voice is silent: clears the room and the glue envelope where
    // they have decayed below -180 dB, so that the kit becomes silent.
    void settle();

    bool smoothing = false;
    bool jumpNextParams = true; // the first setParams after prepare takes its values at once
    int rampLength = 720;       // samples of a ramp at the prepared rate
    int rampLeft = 0;           // samples left in the running ramp, 0 when none runs
    BusSmoothed busStep {};     // per-sample change of each bus value while the ramp runs
    bool busMoving = false;
    float liveTarget[kNumLiveSlots] {};
    float liveStep[kNumLiveSlots] {};
    bool liveMoving = false;
};

// Master bus soft clip: values beyond 0.9 bend towards 1 and never pass it.
float softClip(float x);

} // namespace kv
