#pragma once
// The host parameters seen as one sound: the snapshot the audio thread and
// the renders read, the many-parameter changes that set it, and the sound as
// the undo history keeps it.
//
// A change that sets many parameters (a program change, a state restore,
// Generate, Mutate, Randomize Kit, an undo) is never heard half-done: while
// it runs, snapshot() keeps returning the complete sound from before it, and
// the next snapshot after it is the complete new sound.
//
// Threads: snapshot() from any thread, the audio thread included (lock-free,
// no allocation). Changes from the message thread or a host's thread; they are
// serialised among themselves by mutex(), which the audio thread never takes.
// The rest: the message thread, or a host's thread inside a change.

#include "model/Catalogue.h"
#include "processor/SoundHistory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace kvproc
{

// Parameters and the normalised values to set them to.
using Targets = std::vector<std::pair<juce::AudioProcessorParameter*, float>>;

class LiveSound
{
public:
    // Looks up every sound parameter in parameters, which must outlive this.
    explicit LiveSound(juce::AudioProcessorValueTreeState& parameters);

    // Every parameter's live value as a plain-unit snapshot, the output gain
    // converted to a linear factor. Always one complete sound: while a change
    // runs, the sound from before it. Lock-free; any thread.
    kv::KitParams snapshot() const;

    // A change of many parameters that readers hear whole or not at all.
    // Changes nest; the outermost one holds mutex() while it runs.
    class ScopedChange
    {
    public:
        explicit ScopedChange(LiveSound& sound);
        ~ScopedChange();
        ScopedChange(const ScopedChange&) = delete;
        ScopedChange& operator=(const ScopedChange&) = delete;

    private:
        LiveSound& owner;
        std::unique_lock<std::recursive_mutex> lock;
    };

    // Serialises the changes, and whatever must not interleave with them.
    std::recursive_mutex& mutex() const { return changeMutex; }

    // Marks, on this thread, parameter changes that are the processor's own
    // (a program, a restore, Generate...): their gestures are not the
    // producer's knob gestures.
    class OwnValues
    {
    public:
        OwnValues();
        ~OwnValues();
        OwnValues(const OwnValues&) = delete;
        OwnValues& operator=(const OwnValues&) = delete;

    private:
        bool was;
    };
    static bool settingOwnValues();

    // Sets each listed parameter that differs from its target, once, straight
    // to the target, each inside its own change gesture for the host, all
    // inside one change and as the processor's own values. Returns the
    // parameters it moved.
    std::vector<juce::AudioProcessorParameter*> setNormalised(const Targets& targets);

    // The sound parameters (every parameter but the export switch) in
    // parameter order, and their plain values: what the engine plays.
    const std::vector<juce::AudioParameterFloat*>& soundParameters() const { return soundParams; }
    std::vector<float> plainValues() const;
    // The targets that put back plain values taken by plainValues(): each
    // parameter's position whose plain value is exactly the one kept.
    Targets targetsFor(const std::vector<float>& plain) const;

    // One instrument's normalised positions in catalogue order, as kv::gen
    // reads them, and the targets that set the instrument to positions.
    std::vector<float> instrumentPositions(int instrument) const;
    void addTargets(int instrument, const std::vector<float>& positions, Targets& targets) const;
    // Factory kit index: every sound parameter to the kit's value where it
    // lists one, to its default elsewhere.
    Targets kitTargets(int index) const;

private:
    // The live values read once: plain units, output gain as a linear factor.
    kv::KitParams readLive() const;

    juce::AudioProcessorValueTreeState& parameters;
    std::vector<std::vector<std::atomic<float>*>> instParams;        // per instrument, catalogue order
    std::array<std::atomic<float>*, kv::kNumBusSlots> busParams {}; // in busDefs() order
    std::vector<juce::AudioParameterFloat*> soundParams;

    // A sequence lock in which the writer never waits: odd while a change
    // runs, when readers take heldSound, the complete sound from before it.
    mutable std::atomic<std::uint32_t> changeSequence { 0 };
    std::array<std::atomic<float>, kv::kNumKitSlots> heldSound {};
    mutable std::recursive_mutex changeMutex;
    int changeDepth = 0; // guarded by changeMutex
};

} // namespace kvproc
