#pragma once
// KorvaneProcessor: the host-facing processor. It owns the host parameters,
// the keyboard state through which the editor plays notes, and the real-time
// kit; it turns MIDI note-ons into sample-accurate hits, keeps the factory
// programs and the saved state, generates and mutates sounds, and exports
// rendered hits as WAV files.
//
// Threads, per function:
//   audio thread (RT) - processBlock only.
//   any thread        - currentKitParams(), parameterChanged() and the atomic
//                       members previewDirty, hitFlash, outputLevel, selected.
//   message thread    - everything else: construction, programs and state,
//                       randomize/mutate/audition, exports and file writing.

#include "model/Catalogue.h"
#include "engine/Kit.h"
#include "render/RenderHit.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <optional>
#include <vector>

class KorvaneProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener
{
public:
    KorvaneProcessor();
    ~KorvaneProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Marks the previews of the instrument the parameter belongs to (all six
    // for a bus parameter) as stale. Any thread.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Every parameter's live value as a plain-unit snapshot; the output gain
    // is converted to a linear factor. Lock-free; any thread.
    kv::KitParams currentKitParams() const;

    // A new random sound for one instrument (0..5); level and pan are kept.
    // With a seed the result is reproducible, without one it is seeded randomly.
    void randomize(int instrument, std::optional<juce::int64> seed = {});
    // A small random step (at most +-0.12 of the travel) of every parameter
    // of one instrument except level and pan.
    void mutate(int instrument, std::optional<juce::int64> seed = {});
    // Queues the instrument's note (on, then off) on MIDI channel 10 with a
    // velocity of 0..1; the next audio block plays it.
    void audition(int instrument, float velocity);

    // Renders the instrument's current sound at 48 kHz and writes it under the
    // export root: count <= 1 writes one file and returns it, count >= 2 writes
    // a folder of round-robin variations and returns the folder. Returns an
    // empty File when any file could not be written.
    juce::File exportHit(int inst, int count);
    // Writes all six instruments into a new kit folder under the export root
    // ("1 Kick.wav" ... "6 Open Hat.wav") and returns the folder, or an empty
    // File when any file could not be written.
    juce::File exportKit();
    // Writes a hit as a 48 kHz stereo 24-bit WAV, peak-normalised to -0.3 dBFS
    // when "normalize" is on. Creates missing folders and replaces an existing
    // file. Returns true when the whole file was written.
    bool writeWav(const juce::File& file, const kv::Rendered& hit, double sampleRate) const;

    // The folder exports go to; by default "Korvane" in the user's music folder.
    juce::File getExportRoot() const;
    void setExportRoot(const juce::File& root);

    // Name of the current factory kit, or "Kit" when the program is out of range.
    juce::String currentKitName() const;
    // The file a drag-out of the instrument writes now:
    // export root / "Dragged" / label + " " + time stamp + ".wav", never an existing file.
    juce::File dragOutFile(int inst) const;
    // The local time as "%Y%m%d-%H%M%S", the stamp in every export name.
    static juce::String timeStamp();
    // target itself when nothing exists there yet, otherwise the first free
    // sibling "name (2)", "name (3)", ... before the extension of a file
    // ("Snare 20261213-101500 (2).wav"), so no export replaces another.
    static juce::File freeName(const juce::File& target);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::array<std::atomic<bool>, kv::kNumInsts> previewDirty;
    std::array<std::atomic<float>, kv::kNumInsts> hitFlash;
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<int> selected { 0 };

private:
    // Renders count samples of the kit from sample start on, in chunks of the
    // scratch size when there is no right channel, and runs the peak follower.
    void renderSpan(float* left, float* right, int start, int count);

    kv::Kit kit;
    std::vector<std::vector<std::atomic<float>*>> instParams;
    std::array<std::atomic<float>*, 8> busParams {};

public:
    int currentProgram = 0;

private:
    float runningPeak = 0.0f;
    std::vector<float> scratch; // right channel of a mono output, sized in prepareToPlay
    juce::File exportRoot;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneProcessor)
};
