#pragma once
// kvui::VariationPanel - eight candidate sounds of the selected instrument to
// audition, compare and choose from. It opens over the CHANNEL section (the
// editor hides that section's knobs while it is open) with the "Variations"
// button in the SOUND section's heading, and closes with that button or
// Escape.
//
//   - Mutate: eight variations of the current sound, as far as the Amount
//     control says (Subtle .. Wild); Fresh: eight newly generated sounds;
//     Breed: eight children of the liked (hearted) candidates, or of the
//     current sound when none is liked.
//   - Locks keep the pitch, decay, tone or channel-strip values in every
//     candidate.
//   - The seed is shown and can be typed (Enter makes candidates with it, in
//     the mode last used); each press of Mutate, Fresh or Breed takes a new
//     random seed. The candidates come only from kv::gen::variations, so a
//     seed gives the same eight candidates as "korvane-cli variations".
//   - A click on a cell (or keys 1..8) auditions it through the processor's
//     output without changing the sound or the undo history; a double-click
//     or the cell's "Use" button makes it the current sound, one undo step
//     "Use Variation <Instrument>"; dragging a cell hands its file (in the
//     export format) to the operating system's drag-and-drop, like the
//     waveform view's drag-out.
//
// Candidates are rendered on the panel's own thread (VariationRenderer) at
// the processor's sample rate and the last pad velocity; cells fill as the
// renders arrive, polled by the panel's timer while it is open.
//
// Threads: message thread only.

#include "Thumb.h"
#include "VariationRenderer.h"
#include "WaveView.h"

#include "model/Variations.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class KorvaneProcessor;

namespace kvui
{

// A heart that marks a candidate liked: a toggle drawn as an outline, filled
// when on.
class HeartButton : public juce::Button
{
public:
    HeartButton();
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
};

class VariationPanel;

// One candidate: its number, its waveform, a heart and "Use".
class VariationCell : public juce::Component
{
public:
    VariationCell(VariationPanel& owner, int index);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

    const int index;          // 0..7; shown as index + 1
    kv::gen::Values values;   // the candidate's positions; empty before the first request
    kv::Rendered hit;         // its render, once arrived
    Thumb thumb;              // its waveform, once arrived
    float blend = 0.0f;       // its Synth/Natural value, for the waveform's colour
    bool rendered = false;
    HeartButton heart;
    juce::TextButton useButton { "Use" };

private:
    VariationPanel& panel;
    bool dragged = false;
};

class VariationPanel : public juce::Component, private juce::Timer
{
public:
    explicit VariationPanel(KorvaneProcessor& processor);
    ~VariationPanel() override;

    // The editor's "Variations" button: a toggle for the panel. Owned here;
    // the editor places it in its layout.
    juce::TextButton button { "Variations" };

    // Called after the panel opens or closes.
    std::function<void(bool open)> onOpenChanged;

    void open();
    void close();
    void toggle();

    // The instrument the candidates are of (0..5). Another instrument drops
    // the candidates shown.
    void setInstrument(int inst);
    int instrument() const { return inst; }

    // Makes eight candidates in mode, with seed or a new random one, from the
    // current sound, the amount, the locks and (breed) the liked cells.
    void makeCandidates(kv::gen::VariationMode mode, std::optional<std::int64_t> seed = {});
    // The request of the candidates shown.
    const kv::gen::VariationRequest& lastRequest() const { return request; }

    // Plays candidate index (0..7) through the processor's output; one whose
    // render has not arrived plays when it does.
    void audition(int index);
    // Makes candidate index the current sound, one undo step.
    void use(int index);

    // 1..8 audition, Escape closes. True when the key was the panel's.
    bool keyPressed(const juce::KeyPress& key) override;

    // Takes the renders that have arrived into their cells (the timer's work).
    void refresh();
    // Waits for the renders asked for and shows them. For tests and the
    // screenshot tool.
    void waitForRenders();

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // Starts the operating system's drag of files from a cell; by default the
    // framework's external file drag. Replaceable so that a drag can be
    // observed without a display.
    WaveView::StartDrag startExternalDrag;
    // A drag-out that could not write its file says so here.
    std::function<void(const juce::String&)> onStatus;

    // Drag-out of candidate index from a cell (called once per press).
    void dragOut(int index, juce::Component& source);

    // Controls (public for the editor's tests).
    juce::TextButton mutateButton { "Mutate" };
    juce::Slider amountSlider;
    juce::TextButton freshButton { "Fresh" };
    juce::TextButton breedButton { "Breed" };
    std::array<juce::ToggleButton, 4> lockButtons;
    juce::TextEditor seedField;
    std::array<std::unique_ptr<VariationCell>, kv::gen::kVariationCount> cells;

    // The render thread (for tests: how many renders it made).
    VariationRenderer& renderer() { return renders; }

private:
    void timerCallback() override { refresh(); }
    void seedEntered();
    // Renders the cells' candidates at the output's rate and the last pad velocity.
    void renderCells();
    double outputRate() const;
    kv::gen::Locks locks() const;

    KorvaneProcessor& proc;
    int inst = 0;
    kv::gen::VariationRequest request;
    kv::gen::VariationMode lastMode = kv::gen::VariationMode::mutate;
    int batch = 0;             // the renderer's batch of the cells' candidates
    double renderedRate = 0.0; // the rate it renders at
    int auditionWhenRendered = -1;
    // The heading's room at the left of the first row (layout pixels).
    static constexpr int headingWidth = 180;
    juce::Rectangle<int> hintArea, subtleArea, wildArea, seedLabelArea;
    VariationRenderer renders; // last: its thread stops before the cells go

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VariationPanel)
};

} // namespace kvui
