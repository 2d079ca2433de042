#pragma once
// The shared room: a four-line feedback delay network with modulated reads,
// damped and softly saturated feedback, mixed by a scaled Hadamard matrix.
// Threads: owned by the kit; prepare() allocates, the rest is real-time safe.

#include <vector>

namespace kv
{

struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

class Reverb
{
public:
    static constexpr int kNumLines = 4;

    // Sizes and clears the delay lines.
    void prepare(double sr);
    // Room size and decay (0..1 each) at the kit's rate: feedback, damping, delay lengths.
    void setRoom(float size, float decay, float sr);
    // One room sample from the summed send.
    StereoSample processSample(float in);
    // n room samples from n sends: the same samples, bit for bit, as n calls
    // of processSample. Works four samples at a time where it can. A silent
    // room given a block of zero sends returns zeros without running.
    void processBlock(const float* send, float* outL, float* outR, int n);

    // Below this level (-180 dB) a value in the room counts as silence.
    static constexpr float kSilenceFloor = 1e-9f;
    // True while every line and damping state is exactly zero, as after
    // prepare() and clear(): zero sends then give zero returns.
    bool isSilent() const { return silent; }
    // True once every value in the lines and every damping state lies below
    // kSilenceFloor, that is, once the last lineSize samples of processBlock
    // wrote nothing louder.
    bool hasDecayed() const;
    // Zeroes the lines and the damping states, a tail below kSilenceFloor, so
    // that the room is silent. The LFO and the write position stay where they are.
    void clear();

    double sampleRate = 44100.0;
    int lineSize = 4;
    std::vector<float> lines[kNumLines];
    int writePos = 0; // shared by the four lines, which advance together
    float baseDelay[kNumLines] {};
    float delay[kNumLines] {};
    float lfoPhase[kNumLines] {};
    float dampCoef[kNumLines] {};
    float dampState[kNumLines] {};
    float feedback = 0.8f;
    float lfoIncrement = 0.0001f;

private:
    // One room sample, as processSample gives it, without the silence bookkeeping.
    StereoSample step(float in);
    // The largest magnitude among the four values step() last wrote.
    float lastWritePeak() const;
    // True when every delay lies within [8, lineSize - 6], which processGroups relies on.
    bool delaysInRange() const;
    // Samples per run of LFO values in processBlock.
    static constexpr int kLfoChunk = 64;
    // Steps the LFO phases over m samples and stores each sample's four LFO values.
    void stepLfo(float (*lfo)[kNumLines], int m);
    // m samples (a multiple of 4) from their LFO values, four at a time; needs
    // delaysInRange(). Returns the largest magnitude it wrote into a line.
    float processGroups(const float* send, float* outL, float* outR, const float (*lfo)[kNumLines], int m);

    bool silent = true;
    // Samples, up to lineSize, since a value at or above kSilenceFloor was written.
    int quietRun = 0;
};

} // namespace kv
