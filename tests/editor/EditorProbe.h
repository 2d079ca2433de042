#pragma once
// Shared helpers of the editor tests: a view of the editor's private controls,
// synthetic mouse events, a processor with a temporary export root, and a way
// to play the audio block that delivers queued auditions.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>

namespace juce
{
// JUCE's own message pump step (juce_MessageManager.cpp); declared here so that
// tests can deliver pending asynchronous messages without a running loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// Delivers every message already posted to the message queue (asynchronous
// change notifications among them).
inline void drainMessageQueue()
{
    for (int i = 0; i < 1000 && juce::dispatchNextMessageOnSystemQueue(true); ++i) {}
}

// The tests' access to the editor's controls and state.
struct EditorProbe
{
    explicit EditorProbe(KorvaneEditor& e) : ed(e) {}

    kvui::Pad& pad(int i) { return *ed.pads[i]; }
    kvui::WaveView& waveView() { return ed.waveView; }
    kvui::KitSelector& kits() { return ed.kits; }
    kvui::KitBox& programBox() { return ed.kits.box; }
    juce::TextButton& prev() { return ed.kits.prevButton; }
    juce::TextButton& next() { return ed.kits.nextButton; }
    juce::TextButton& randomizeKit() { return ed.randomizeKitButton; }
    juce::TextButton& exportKit() { return ed.exportKitButton; }
    kvui::MenuButton& exportKitMenu() { return ed.exportKitButton; }
    void samplerExportChosen(int itemId) { ed.samplerExportChosen(itemId); }
    juce::TextButton& play() { return ed.playButton; }
    juce::TextButton& generate() { return ed.generateButton; }
    juce::TextButton& mutate() { return ed.mutateButton; }
    juce::TextButton& exportWav() { return ed.exportWavButton; }
    juce::TextButton& exportVariations() { return ed.exportVariationsButton; }
    juce::TextButton& openFolder() { return ed.openFolderButton; }
    juce::TextButton& undo() { return ed.undoButton; }
    juce::TextButton& redo() { return ed.redoButton; }
    juce::ToggleButton& normalizeToggle() { return ed.normalizeToggle; }
    juce::TextButton& formatButton() { return ed.formatButton; }
    void formatChosen(int itemId) { ed.formatChosen(itemId); }
    juce::String status() const { return ed.statusLabel.getText(); }
    juce::Label& statusLabel() { return ed.statusLabel; }
    juce::ProgressBar& jobBar() { return ed.jobBar; }
    double jobProgress() const { return ed.jobProgress; }
    const juce::String& jobText() const { return ed.jobText; }
    juce::TextButton& cancelJob() { return ed.cancelJobButton; }
    kvexport::InstrumentOptions& samplerOptions() { return ed.samplerOptions; }
    void refreshJobStatus() { ed.refreshJobStatus(); }
    juce::Component& content() { return ed.content; }
    kvui::PreviewRenderer& previews() { return ed.previews; }
    // A control's rectangle in the layout's own 1120 x 820 coordinates, at any zoom.
    juce::Rectangle<int> layoutBounds(juce::Component& c) { return ed.content.getLocalArea(&c, c.getLocalBounds()); }
    const juce::String& lastExport() const { return ed.lastExport; }
    const kvui::KnobList& instKnobs() const { return ed.instKnobs; }
    const kvui::KnobList& channelKnobs() const { return ed.channelKnobs; }
    const kvui::KnobList& busKnobs() const { return ed.busKnobs; }
    juce::Rectangle<int> soundArea() const { return ed.soundArea; }
    juce::Rectangle<int> channelArea() const { return ed.channelArea; }
    juce::Rectangle<int> busArea() const { return ed.busArea; }
    int selectedInst() const { return ed.selectedInst; }
    int& previewCursor() { return ed.previewCursor; }

    KorvaneEditor& ed;
};

// Holds the processor's job queue with a job of its own until opened (or
// cancelled), so that exports queued meanwhile wait their turn.
class QueueGate
{
public:
    // With heedsCancel false it runs on after a cancel until opened, as a job
    // busy with one long step does.
    explicit QueueGate(kvjobs::JobQueue& queue, bool heedsCancel = true)
    {
        id = queue.submit("Holding the queue", [this, heedsCancel](kvjobs::JobControl& control) {
            started.store(true);
            while (!opened.load() && !(heedsCancel && control.cancelled()))
                juce::Thread::sleep(1);
            ended.store(true);
        });
        while (!started.load())
            juce::Thread::sleep(1);
    }
    ~QueueGate()
    {
        open();
        while (!ended.load())
            juce::Thread::sleep(1);
    }
    void open() { opened.store(true); }
    int id = 0;

private:
    std::atomic<bool> started { false }, opened { false }, ended { false };
};

// A left-button mouse event on component c at pos, for a press that began at downPos.
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> pos, juce::Point<float> downPos)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), pos,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                            juce::MouseInputSource::defaultTiltY, &c, &c, now, downPos, now, 1,
                            pos != downPos);
}

// A processor whose exports go to a fresh temporary folder, prepared so that
// auditions can be played, with an editor whose timer the test drives itself.
class EditorFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // Unique per test, also when CTest runs tests in parallel processes.
        tempDir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("korvane-editor-test-" + juce::Uuid().toString());
        ASSERT_TRUE(tempDir.createDirectory());
        // The user's kits live in the test's own data folder.
        setenv("XDG_DATA_HOME", tempDir.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        proc.setExportRoot(tempDir.getChildFile("Korvane"));
        proc.prepareToPlay(48000.0, 512);
        openEditor();
    }

    void TearDown() override
    {
        editor.reset();
        tempDir.deleteRecursively();
    }

    void openEditor()
    {
        editor.reset();
        editor = std::make_unique<KorvaneEditor>(proc);
        editor->stopTimer(); // the tests call timerCallback themselves
        editor->revealFile = [this](const juce::File& f) { revealed.add(f); };
        probe = std::make_unique<EditorProbe>(*editor);
    }

    // One refresh tick, waiting for the previews it asked for, so that a
    // tick's renders show as they did when they ran on the tick itself.
    void tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            editor->timerCallback();
            editor->waitForPreviews();
        }
    }

    // Waits for every queued export to end, delivers its end on the message
    // thread and lets the editor show it.
    void finishJobs()
    {
        proc.jobQueue().waitUntilIdle();
        drainMessageQueue();
        probe->refreshJobStatus();
    }

    // Plays one audio block and returns the velocity each instrument was struck
    // with in it (0 for none).
    std::array<float, 6> playBlock()
    {
        for (auto& f : proc.hitFlash)
            f.store(0.0f);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        proc.processBlock(buffer, midi);
        std::array<float, 6> struck {};
        for (size_t k = 0; k < struck.size(); ++k)
            struck[k] = proc.hitFlash[k].exchange(0.0f);
        return struck;
    }

    juce::File exportRoot() const { return proc.getExportRoot(); }

    juce::File tempDir;
    KorvaneProcessor proc;
    std::unique_ptr<KorvaneEditor> editor;
    std::unique_ptr<EditorProbe> probe;
    juce::Array<juce::File> revealed;
};
