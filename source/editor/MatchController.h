#pragma once
// kvui::MatchController - the editor's side of matching a sample. A file
// dropped on a pad matches that pad's instrument, one dropped on the waveform
// view the instrument it shows; a pad's right-click menu offers
// "Match a Sample…", which opens a file chooser. The match runs as a job
// (MatchJob.h) whose progress, best distance and Cancel show in the status
// row with the exports'. While it runs, a press on the matched instrument's
// pad plays the best sound found so far, rendered off the message thread.
// A cancelled match asks, with "Keep Best" and "Discard" in the status row,
// whether to keep the best sound so far.
//
// The waveform view draws the target's outline behind the instrument's own
// waveform, aligned at the onsets and scaled to the waveform's peak, while
// the matched instrument is shown. It stays after the match's end and is
// dropped when a new match starts or once four or more of the instrument's
// parameters have moved away from the sound the match left (a kit change,
// Generate, Mutate, an undo of the match); a knob or two turned keeps it,
// since comparing the target with a sound tuned by hand is what it is for.
//
// An editor opened while a match runs follows that match.
//
// Threads: message thread only, but for the audition renders, which run on
// the controller's own thread.

#include "MatchJob.h"
#include "RenderWorker.h"
#include "render/RenderHit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class KorvaneProcessor;

namespace kvui
{

class Pad;
class WaveView;

// Renders a sound on a thread of its own and leaves it to be taken; a new
// request replaces one not yet begun.
class MatchAudition
{
public:
    // Destruction drops the request not yet begun and waits for the render running.
    void request(const kv::KitParams& params, int inst, double sampleRate, float velocity);
    // The newest render finished since the last call, if any.
    std::optional<kv::Rendered> take();
    // Blocks until no render waits or runs. For tests.
    void waitUntilIdle() { worker.waitUntilIdle(); }

    // Renders are at most this long (seconds), as a single-hit export.
    static constexpr float kMaxSeconds = 6.0f;

private:
    struct Request
    {
        kv::KitParams params {};
        int inst = 0;
        double sampleRate = 48000.0;
        float velocity = 0.9f;
    };
    static kv::Rendered render(const Request& r);

    RenderWorker<Request, kv::Rendered> worker { &MatchAudition::render };
};

class MatchController : private juce::Timer
{
public:
    explicit MatchController(KorvaneProcessor& processor);
    ~MatchController() override;

    // Puts the Keep Best and Discard buttons on the editor's content and
    // draws the outline in, and takes drops on, the waveform view. Once, in
    // the editor's constructor.
    void attach(juce::Component& content, WaveView& view);
    // The status row: the buttons sit at its right end while they ask.
    void setQuestionArea(juce::Rectangle<int> statusRow);

    // Matches inst (0..5) to the first of files.
    void matchFiles(int inst, const juce::StringArray& files);
    void matchFile(int inst, const juce::File& file);

    // The pad's right-click menu and what its item does.
    static constexpr int kMatchItem = 1;
    static juce::PopupMenu padMenu();
    void showPadMenu(Pad& pad);
    void padMenuChosen(int inst, int itemId);
    // Asks for the file to match inst to; by default an asynchronous
    // juce::FileChooser for audio files. Replaceable so that tests open none.
    std::function<void(int inst)> chooseFile;

    // A press on inst's pad at velocity: while a match of inst runs and has
    // a best sound, asks for its render (played by the next refresh) and
    // returns true; otherwise false, and the pad plays the current sound.
    bool playBest(int inst, float velocity);

    // The refresh (every 33 ms): plays a finished audition render, follows
    // the run's end (the question, the outline's reference), drops a stale
    // outline, and repaints the view when the outline changes.
    void refresh();

    // Whether the waveform view draws the target's outline now.
    bool outlineShown() const;
    // Draws it behind the waveform into the view's envelope area.
    void paintOutline(juce::Graphics& g, juce::Rectangle<float> area) const;

    // The colour of the outline: quieter than any instrument accent.
    static const juce::Colour kOutlineColour;

    // Budget and limit of the searches this controller starts.
    int maxEvaluations = 0;
    double maxSeconds = 20.0;

    std::shared_ptr<MatchRun> run;   // the newest match followed
    MatchAudition audition;
    int auditionsPlayed = 0;         // renders handed to the processor
    juce::TextButton keepButton { "Keep Best" };
    juce::TextButton discardButton { "Discard" };

private:
    void timerCallback() override { refresh(); }
    void follow(std::shared_ptr<MatchRun> next);
    void answer(bool keep);
    void showQuestion(bool asking);
    // The run whose outline is drawn, and the instrument's positions it is
    // drawn against once the run has ended (empty while it runs).
    std::shared_ptr<const TargetOutline> currentOutline() const;

    KorvaneProcessor& proc;
    WaveView* view = nullptr;
    std::shared_ptr<MatchRun> outlineRun;
    std::vector<float> outlineReference;
    std::shared_ptr<const TargetOutline> drawnOutline; // what the view was last asked to draw
    std::unique_ptr<juce::FileChooser> chooser;
    // Expires with the controller: asynchronous menus and choosers check it.
    std::shared_ptr<bool> aliveToken = std::make_shared<bool>(true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MatchController)
};

} // namespace kvui
