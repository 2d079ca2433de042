#pragma once
// The voice interface shared by the five drum voices.
// Threads: a voice belongs to one kit and is touched only by the thread that
// owns that kit (the audio thread for the live kit, the caller for offline
// renders). process() never allocates or locks.

#include "Dsp.h"
#include "SimdMath.h"
#include "../model/Catalogue.h"

#include <cstdint>

namespace kv
{

// Frequency ratios of the first ten modes of an ideal circular drumhead.
constexpr float kDrumheadModes[10] = { 1.0f, 1.594f, 2.136f, 2.296f, 2.653f,
                                       2.918f, 3.156f, 3.501f, 3.600f, 3.652f };

// What a voice is told when struck.
struct HitInfo
{
    float velocity = 1.0f;  // 0..1, already clamped
    float semitones = 0.0f; // pitch offset; only the tom reads it
    float variation = 0.0f; // humanize amount 0..1, scales every per-hit deviation
    std::uint32_t seed = 1; // seed of the voice's random state
};

class DrumVoice
{
public:
    virtual ~DrumVoice() = default;

    // Stores the rate; a voice that needs a buffer sizes it here (allocates).
    // Called by the channel's prepare, before the first trigger.
    virtual void prepare(float sr)
    {
        sampleRate = sr;
        releaseCoef = std::exp(-1.0f / (0.006f * sampleRate)); // 6 ms release fade
    }

    // Starts a hit at once, cutting whatever was sounding. params points at the
    // instrument's 17 plain values.
    virtual void trigger(const float* params, const HitInfo& info) = 0;
    // Next output sample.
    virtual float process(const float* params) = 0;
    // True while the voice still sounds; queried after every process().
    virtual bool active() const = 0;
    // Up to n samples into out, exactly as process() then active() in turn,
    // stopping after the sample at which active() turns false. Returns how many
    // samples were written. One virtual call per block instead of two per sample.
    virtual int processBlock(const float* params, float* out, int n)
    {
        for (int j = 0; j < n; ++j)
        {
            out[j] = process(params);
            if (!active())
                return j + 1;
        }
        return n;
    }

    // Starts a choke or steal fade from the current fade gain.
    void release()
    {
        if (!(fadeGain > 0.0f))
            fadeGain = 1.0f;
        releasing = true;
    }

    float age = 0.0f;
    float sampleRate = 48000.0f;
    Rng rng;
    bool releasing = false;
    float fadeGain = 1.0f;
    float velocity = 1.0f;

protected:
    // The block loop of a voice that renders in chunks of at most `chunk`
    // samples: renderChunk(out, m) renders up to m samples and stops after the
    // sample at which the voice falls silent. Stops once the voice is silent,
    // also at the end of a chunk.
    template <class RenderChunk>
    int renderInChunks(float* out, int n, int chunk, RenderChunk renderChunk)
    {
        int done = 0;
        while (done < n)
        {
            done += renderChunk(out + done, std::min(n - done, chunk));
            if (!active())
                break;
        }
        return done;
    }

    // One chunk of the block path of a voice whose oscillators depend on
    // nothing but themselves and the hit's constants, never on the output: a
    // local copy of them runs over the whole chunk of n samples first to
    // collect every sample's sine arguments, which are then evaluated four at
    // a time (each lane of sin4 is independent of the others, so the values
    // are the ones process() gets). step(o) advances oscillators o by one
    // sample; arguments(o, j) stores sample j's Lanes sine arguments, in
    // radians, among the first Lanes * n values of sines, which are then
    // replaced by their sines. mix() renders the chunk from them, stopping
    // after the sample at which the voice falls silent, and returns how many
    // samples it wrote. If that is j + 1 < n, the oscillators go back to where
    // the chunk started and take exactly j + 1 steps, as process() would have
    // left them.
    template <int Lanes, class Oscillators, class Step, class Arguments, class Mix>
    static int renderOscillatorChunk(Oscillators& osc, float* sines, int n, Step step, Arguments arguments, Mix mix)
    {
        Oscillators o = osc;
        for (int j = 0; j < n; ++j)
        {
            step(o);
            arguments(o, j);
        }
        sinBlock(sines, sines, Lanes * n);

        const int done = mix();
        if (done < n)
        {
            o = osc;
            for (int t = 0; t < done; ++t)
                step(o);
        }
        osc = o;
        return done;
    }

    // Common start of every trigger: clears the fade, restarts the age and
    // seeds the random state.
    void startHit(const HitInfo& info)
    {
        releasing = false;
        fadeGain = 1.0f;
        age = 0.0f;
        velocity = info.velocity;
        rng.seed(info.seed);
    }

    // Release fade: multiplies the sample by the falling fade gain while releasing.
    float applyFade(float out)
    {
        if (releasing)
        {
            fadeGain *= releaseCoef;
            return out * fadeGain;
        }
        return out;
    }

    float noise() { return rng.bipolar(); }

    float releaseCoef = 0.0f;
    static constexpr float kMinActiveSamples = 64.0f;
};

} // namespace kv
