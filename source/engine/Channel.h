#pragma once
// One instrument's channel: its two voices, which take turns at the hits, and
// the strip that turns their sum into left, right and room-send signals
// (drive, color, crush, level, pan).
// Threads: owned by the kit; prepare() allocates, everything else is real-time safe.

#include "DrumVoice.h"
#include "../model/Catalogue.h"

#include <cstdint>
#include <memory>

namespace kv
{

struct StripOut
{
    float left = 0.0f;
    float right = 0.0f;
    float send = 0.0f;
};

class Channel
{
public:
    // Replaces both voices by fresh ones of the instrument's class, both
    // silent, and clears the strip.
    void prepare(Inst instrument, float sr);
    // Strikes the instrument: the next voice starts the hit and the voices
    // take turns. The other voice, if it still sounds, is stolen with its
    // short release fade rather than cut. With chokes set, that channel's
    // sounding voices begin their release fades first, as a closed hat
    // chokes an open one. params: the instrument's 17 plain values. RT.
    void strike(const float* params, const HitInfo& info, Channel* chokes = nullptr);
    // True while voice i (0 or 1) sounds.
    bool voiceActive(int i) const { return sounding[i]; }
    // True while either voice sounds.
    bool anyVoiceActive() const { return sounding[0] || sounding[1]; }
    // The voice (0 or 1) the next strike starts.
    int nextVoice() const { return next; }
    // Voice i (0 or 1), for inspection; the channel decides when it sounds.
    DrumVoice& voice(int i) { return *voices[i]; }
    const DrumVoice& voice(int i) const { return *voices[i]; }
    // Recomputes the strip coefficients from the instrument's 17-value block.
    void setParams(const float* params);
    // One strip sample from the summed voice output x.
    StripOut processSample(float x, const float* params);
    // Up to n (at most kMaxBlock) samples of both voices and the strip, the
    // same as a sample-by-sample loop that skips the channel once neither voice
    // sounds: writes the strip's outputs and returns how many samples the strip
    // ran (0 when no voice was active). rampLeft is the number of samples left
    // in the kit's parameter ramp at the first of them (0: no ramp runs).
    int processBlock(const float* params, float* outL, float* outR, float* outSend, int n, int rampLeft = 0);

    static constexpr int kMaxBlock = 64;

    // The strip values that move smoothly while the kit's parameter ramp runs:
    // the level-and-pan gains, the room send, and the drive's gain and
    // normaliser (the drive's switch at 0.001 still acts at once).
    struct Smoothed
    {
        float gainL = 1.0f;
        float gainR = 1.0f;
        float send = 0.0f;
        float driveGain = 1.0f;
        float driveNorm = 1.0f;

        bool operator==(const Smoothed& o) const
        {
            return gainL == o.gainL && gainR == o.gainR && send == o.send && driveGain == o.driveGain
                   && driveNorm == o.driveNorm;
        }
        bool operator!=(const Smoothed& o) const { return !(*this == o); }
    };
    // The values setParams last computed, where every ramp ends.
    Smoothed targets() const { return { gainL, gainR, roomSend, driveGain, driveNorm }; }
    // Where the ramp has the values r samples before its end.
    Smoothed rampedAt(int r) const;
    // Moves linearly from `from` to targets() over `length` samples; with
    // jumpDrive the drive values take their targets at once.
    void startRamp(const Smoothed& from, int length, bool jumpDrive);
    // Every value at its target from now on.
    void stopRamp();

private:
    // The strip over m samples of the summed voices x (overwritten by the
    // drive): drive, color filters, crush, then level, pan and room send.
    // Ramped takes the smoothed values per sample, rampLeft samples from the
    // ramp's end at the first; otherwise they are the constant targets.
    template <bool Ramped>
    void runStrip(const float* params, float* x, int m, float* outL, float* outR, float* outSend, int rampLeft);

    // Starts the release fade of every sounding voice.
    void choke();

    Smoothed rampStep {}; // per-sample change of each smoothed value while the ramp runs
    bool rampMoving = false; // some value of this strip is on its way
    std::unique_ptr<DrumVoice> voices[2];
    bool sounding[2] = { false, false }; // voice i was active after its last sample
    int next = 0;                        // the voice the next strike starts

public:
    // The instrument and rate from prepare(), the strip's coefficients from
    // setParams() and its running state.
    Inst inst = Inst::kick;
    float sampleRate = 48000.0f;
    float lpCoef = 0.0f;
    float lpState = 0.0f;
    float hpCoef = 0.0f;
    float hpState = 0.0f;
    float gainL = 1.0f;
    float gainR = 1.0f;
    float driveGain = 1.0f;
    float driveNorm = 1.0f;
    float crushSteps = 0.0f;
    float crushHeld = 0.0f;
    float roomSend = 0.0f;
    int crushHold = 1;
    // Counts the samples this strip has processed; 64-bit so it never overflows in a session.
    std::int64_t crushCount = 0;
};

// A new voice of the instrument's class.
std::unique_ptr<DrumVoice> makeVoice(Inst inst);

} // namespace kv
