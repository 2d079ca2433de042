#pragma once
// KorvaneProcessor: the host-facing processor. It owns the host parameters,
// the keyboard state through which the editor plays notes, and the real-time
// kit; it turns MIDI note-ons into sample-accurate hits, keeps the factory
// programs and the saved state, generates and mutates sounds and plays
// rendered candidates. Exports are the export module's (export/HitExport.h,
// export/SamplerExport.h), made from currentKitParams(), currentKitName(),
// getExportRoot(), normalizeExports() and exportFormatNow(). Its parts: LiveSound (snapshots and
// many-parameter changes), UndoSteps (the undo history and knob gestures),
// PendingProgram (a host's program change that waits), StateFormat (the one
// check of a state block), NoteInput (the notes of a block) and
// RenderedAudition (a render handed to the audio thread).
//
// Threads, per function:
//   audio thread (RT) - processBlock only: it never allocates, frees or locks
//                       (apart from the keyboard state's brief lock).
//   any thread        - currentKitParams(), normalizeExports(), parameterChanged(),
//                       getCurrentProgram(), lastAuditionVelocity() and the
//                       atomic members previewDirty, hitFlash, outputLevel,
//                       selected.
//   message thread    - everything else: construction, programs and state,
//                       randomize/mutate/audition/auditionRendered, undo and
//                       redo. A host may also save and restore state
//                       (getStateInformation, setStateInformation,
//                       restoreState) or change programs from another thread;
//                       such changes are serialised among themselves and never
//                       block the audio thread. A VST3 host may change programs
//                       from its audio thread too: that only stores an atomic.
//
// A sound change that sets many parameters (a program change, a state
// restore, Generate, Mutate, Randomize Kit, an undo) is never heard half-done:
// while it runs, currentKitParams() keeps returning the complete sound from
// before it, and the next snapshot after it is the complete new sound.

#include "model/Catalogue.h"
#include "engine/Kit.h"
#include "export/ExportFormat.h"
#include "processor/LiveSound.h"
#include "processor/NoteInput.h"
#include "processor/PendingProgram.h"
#include "processor/RenderedAudition.h"
#include "processor/SoundHistory.h"
#include "processor/UndoSteps.h"
#include "render/RenderHit.h"
#include "jobs/JobQueue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class KorvaneProcessor : public juce::AudioProcessor,
                         public juce::AudioProcessorValueTreeState::Listener,
                         private juce::AudioProcessorParameter::Listener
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
    // Defined where the processor is put together: the plug-in's editor
    // (app/PluginEntry.cpp), or none for headless use (processor/headless).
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
    // for a bus parameter) as stale. Any thread, also a host's audio thread:
    // it neither allocates nor locks.
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // Every parameter's live value as a plain-unit snapshot; the output gain
    // is converted to a linear factor. Always one complete sound: while a
    // many-parameter change runs, the sound from before it. Lock-free; any thread.
    kv::KitParams currentKitParams() const;

    // A new random sound for one instrument (0..5); level and pan are kept
    // (kv::gen::generate). With a seed the result is reproducible, without one
    // a random seed is drawn.
    // One undo step, "Generate <Instrument>".
    void randomize(int instrument, std::optional<juce::int64> seed = {});
    // A new random sound for all six instruments, as one undo step "Randomize Kit".
    void randomizeKit(std::optional<juce::int64> seed = {});
    // A small random step (at most +-0.12 of the travel) of every parameter
    // of one instrument except level and pan. One undo step, "Mutate <Instrument>".
    void mutate(int instrument, std::optional<juce::int64> seed = {});

    // One instrument's normalised positions in catalogue order, as the host
    // holds them (kv::gen::Values); empty for an instrument out of range.
    std::vector<float> instrumentPositions(int instrument) const;
    // Sets one instrument to positions (one per catalogue parameter, as
    // kv::gen returns them) as one undo step named stepName ("Match Kick",
    // "Use Variation Snare"), through the notifying setters. A short vector
    // leaves the rest; nothing happens for an instrument out of range.
    void applyInstrumentPositions(int instrument, const std::vector<float>& positions, const juce::String& stepName);

    // A program change from a VST3 host's own thread waits until audio has run
    // (or a quarter of a second has passed); a state restore, or a change of
    // the producer's own (Undo, Redo, Generate, Mutate, Randomize Kit, a kit
    // or a state loaded), that comes first cancels it. A host reopening a
    // project re-applies the kit it remembers and then restores the saved
    // state, and the restore is the sound the project was saved with.
    // Every parameter a program change moves reaches the host: JUCE's VST3
    // wrapper tells the host only of changes made on the message thread, so
    // a waiting program is applied there, also when a host saves while one
    // waits (the save waits for it, and the host knows the kit's values before
    // it has the state). A program change applied on another thread (a host's
    // change in another format, or a save whose message thread did not answer)
    // is told again from the message thread.
    // A timer on the message thread calls this; it applies a waiting program
    // change when its time has come, and tells the host of those changes.
    void applyPendingProgram();

    // The producer chooses a factory kit: a program change recorded as one
    // undo step, "Kit <name>". (A host's program change is not recorded.)
    void chooseKit(int index);
    // Restores a state block (see StateFormat.h for what is checked and
    // refused): every parameter, the program, the selected instrument and a
    // user kit's name. Not a step in the undo history; cancels a program
    // change still waiting. False, with nothing changed and the reason in
    // problem (words following a file's name, "is not a Korvane state file
    // (...)"), when the block is refused. setStateInformation is this for hosts.
    bool restoreState(const void* data, int sizeInBytes, juce::String* problem = nullptr);

    // Loads a saved state as the producer's own step (a user kit or a state
    // file): restoreState, recorded as one undo step named stepName. kitName,
    // when not empty, becomes the kit's name for exports. False, with nothing
    // changed and no step, when the block is refused (the reason in problem).
    bool loadSoundState(const void* data, int sizeInBytes, const juce::String& stepName,
                        const juce::String& kitName = {}, juce::String* problem = nullptr);

    // The editor wraps a knob's handling of a mouse-wheel or trackpad scroll
    // event in one of these: the gesture the event makes is wheel-made, and
    // consecutive wheel-made changes of one parameter less than a second
    // apart are one undo step (see kvproc::UndoSteps). Message thread.
    using ScopedWheelChange = kvproc::ScopedWheelChange;

    // Undo and redo of the producer's sound changes. Each puts back every
    // value of the sound and the selected instrument, telling the host about
    // each changed value inside a change gesture.
    bool canUndo() const;
    bool canRedo() const;
    // "Mutate Snare", "Kit 909", "Kick Decay"...; empty when there is nothing to undo or redo.
    juce::String undoStepName() const;
    juce::String redoStepName() const;
    void undo();
    void redo();
    // Counts every change of the history (a new step, an undo, a redo), so an
    // editor can tell when to refresh its buttons.
    int historyVersion() const { return steps.version(); }
    // Queues the instrument's note (on, then off) on MIDI channel 10 with a
    // velocity of 0..1; the next audio block plays it. The pads' path: the
    // velocity (limited to 0..1; 0 for NaN) is kept as lastAuditionVelocity().
    void audition(int instrument, float velocity);
    // The velocity of the last audition(), so that a caller rendering a
    // candidate (a variation, a match) renders it as the pad was struck; 0.9,
    // the Play button's, before any. Any thread.
    float lastAuditionVelocity() const { return lastPadVelocity.load(); }

    // The longest rendered audition; a longer render is cut to this.
    static constexpr double kMaxAuditionSeconds = 20.0;
    // Plays a render (a candidate sound that is not the current one) through
    // the main output from the next audio block on, added after the kit,
    // sample for sample at the processor's sample rate (getSampleRate(); the
    // caller renders at it). A new audition replaces one still playing; an
    // empty render stops it; prepareToPlay drops it. The sum with the kit is
    // not limited. False, with nothing changed, when the two channels differ
    // in length or a sample is not finite. Message thread: the render is
    // copied here, and the audio thread takes it without allocating, freeing
    // or waiting (kvproc::RenderedAudition).
    bool auditionRendered(const kv::Rendered& hit);

    // The folder exports go to; by default "Korvane" in the user's music folder.
    juce::File getExportRoot() const;
    void setExportRoot(const juce::File& root);
    // The "normalize" switch: exports are peak-normalised while it is on. Any thread.
    bool normalizeExports() const;

    // The format every export is written in (export/ExportFormat.h), as the
    // editor's Format menu sets it; by default 48 kHz 24-bit stereo WAV. It is
    // saved with the state (StateFormat.h: root attributes, each left out at
    // the default), so a reopened project exports as it did, and a state
    // without it (an older one) restores the default. Only a host's restore
    // (and the app's own settings, which go the same way) brings it back: a
    // kit or a state file the producer loads is a sound, and leaves the format
    // as it is. Any thread but the audio thread.
    kvexport::ExportFormat exportFormat() const;
    // Sets the format, made writable first (kvexport::limited).
    void setExportFormat(const kvexport::ExportFormat& format);
    // The format with the rate resolved: the processor's sample rate where the
    // format follows the host (48 kHz while none is set). What an export that
    // starts now writes.
    kvexport::ExportFormat exportFormatNow() const;

    // Name of the current kit: a user kit's name once one is loaded (see
    // setCurrentKitName), otherwise the current factory kit's name, or "Kit"
    // when the program is out of range.
    juce::String currentKitName() const;
    // The user kit's name while the sound is a user kit's, otherwise empty.
    juce::String currentUserKitName() const { return userKitNameNow(); }
    // Makes name (a user kit's) the kit's name for exports and the saved state;
    // an empty name goes back to the factory kit's name, and so does a name no
    // kit could be saved under (kvkits::checkKitName; spaces around a name are
    // dropped). A program change clears it.
    void setCurrentKitName(const juce::String& name);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::array<std::atomic<bool>, kv::kNumInsts> previewDirty;
    std::array<std::atomic<float>, kv::kNumInsts> hitFlash;
    std::atomic<float> outputLevel { 0.0f };
    std::atomic<int> selected { 0 };

    // ---- The editor's size and its background jobs ----------------------
    // The editor's zoom: its 1120 x 820 layout is shown at this factor,
    // kMinEditorScale..kMaxEditorScale. The editor writes it when resized and
    // reads it when opened. It travels in the saved state (attribute
    // "editorScale", left out at 1), so a project, and the standalone app's
    // settings, reopen the editor at its size; a host's state restore brings
    // it back, a user kit or state file loaded by the producer does not.
    static constexpr float kMinEditorScale = 0.6f;
    static constexpr float kMaxEditorScale = 2.0f;
    // A stored zoom made usable: within the limits, 1 for anything not a number.
    static float limitEditorScale(double scale);
    std::atomic<float> editorScale { 1.0f };

    // Long work (exports) runs here, one job after another, so that it goes
    // on when the editor is closed; each job's end is reported on the message
    // thread. Destroyed first of all members, which cancels the waiting jobs
    // and waits for the running one to return before anything it uses goes.
    kvjobs::JobQueue& jobQueue() { return jobs; }
    // What the last job that ended said, for the editor that is open then or
    // opens later. Message thread only.
    struct JobOutcome
    {
        int id = 0;              // the job's id; 0 before any job has ended
        juce::String status;     // the status line's text
        juce::String lastExport; // what "Open Folder" shows; empty when nothing was written
        bool shown = false;      // an editor has shown it
    };
    JobOutcome lastJobOutcome;
    // ----------------------------------------------------------------------

private:
    // The main output and the six instrument outputs (see the constructor).
    static BusesProperties makeOutputBuses();

    // Renders count samples of the kit from sample start on, in chunks of the
    // scratch size when there is no right channel, and runs the peak follower.
    // routes holds the block's instrument outputs from its first sample.
    void renderSpan(float* left, float* right, const kv::Kit::ChannelOutputs& routes, int start, int count);

    // The sound as the undo history keeps it, and putting one back.
    kvhistory::Sound captureSound() const;
    void restoreSound(const kvhistory::Sound& sound);
    void applyProgram(int index);
    // A change of the producer's own overtakes a host's program change still
    // waiting: it never lands, and the program is the one from before it.
    void cancelWaitingProgram();
    // Applies a host's program change still waiting, telling the host of every
    // parameter it moves before this returns (see getStateInformation). Not
    // on the audio thread, and not while holding the sound's change lock.
    void applyWaitingProgramNow();
    // How long a save off the message thread waits for the message thread to
    // apply a waiting program; it answers within milliseconds unless blocked.
    static constexpr int kHandOverMs = 500;
    // restoreState, and the state's editor zoom into editorScaleOut and its
    // export format into formatOut when given (only a host's restore takes
    // them; a kit the producer loads keeps the zoom and the format).
    bool restoreState(const void* data, int sizeInBytes, juce::String* problem, float* editorScaleOut,
                      kvexport::ExportFormat* formatOut = nullptr);

    // Knob gestures from the editor (see kvproc::UndoSteps).
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

    kv::Kit kit;
    // The notes of each block, taken from the host's MIDI (audio thread).
    kvproc::NoteInput noteInput;
    // A rendered candidate being auditioned.
    kvproc::RenderedAudition renderedAudition;
    std::atomic<float> lastPadVelocity { 0.9f };
    // The parameters as one sound: snapshots and many-parameter changes.
    kvproc::LiveSound sound { parameters };
    // "kick_", "snare_", ...: the id prefixes by which parameterChanged finds an instrument.
    std::array<juce::String, kv::kNumInsts> instPrefixes;

    std::atomic<int> currentProgram { 0 };
    std::atomic<std::uint32_t> blocksProcessed { 0 };
    // Parameters a program change moved off the message thread, to be told to
    // the host from it (applyPendingProgram); guarded by the sound's change lock.
    std::vector<juce::AudioProcessorParameter*> unannounced;
    // A user kit's name, empty for a factory kit. Its own lock is held only
    // while the string is copied, never while calling into JUCE, so it can be
    // taken inside the framework's listener callbacks without any risk of a
    // lock-order inversion with the sound's change lock.
    juce::String userKitNameNow() const;
    mutable std::mutex kitNameMutex;
    juce::String userKitName;

    kvproc::UndoSteps steps { [this] { return captureSound(); },
                              [this](const kvhistory::Sound& s) { restoreSound(s); },
                              [this] { cancelWaitingProgram(); } };

    float runningPeak = 0.0f;
    std::vector<float> scratch; // right channel of a mono output, sized in prepareToPlay
    juce::File exportRoot;
    mutable std::mutex exportFormatMutex;
    kvexport::ExportFormat chosenExportFormat;
    // A host's program change that waits (see applyPendingProgram). Last, so
    // it stops before anything it uses goes.
    kvproc::PendingProgram pendingProgram { sound.mutex(), blocksProcessed, [this] { applyPendingProgram(); } };
    // After even the waiting program: the jobs may use everything above.
    kvjobs::JobQueue jobs { [](std::function<void()> call) { juce::MessageManager::callAsync(std::move(call)); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneProcessor)
};
