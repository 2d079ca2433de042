#pragma once
// KorvaneEditor: the plug-in's window. Its layout is drawn at 1120 x 820 on
// one content component: the header (title, kit selector, kit buttons,
// output meter), six instrument pads, the waveform view with the status line
// and the instrument's action buttons, the SOUND and CHANNEL knob sections of
// the selected instrument and the MASTER BUS section.
//
// Size: the window keeps the layout's aspect ratio and can be resized from
// 60 % to 200 % with the corner resizer (or by the host). The content
// component is scaled to the window with a transform, so fonts, knobs, pads
// and the waveform grow and shrink together, stay vector-sharp, and mouse
// positions reach every control in its own 100 % coordinates. The zoom is
// the processor's editorScale, saved with the state. A host's own scale
// factor (VST3 and LV2 hosts send one for high-density screens) is applied
// by the framework on top of the zoom, as a transform of the editor itself.
//
// Threads: message thread only. A 33 ms timer keeps pads, waveform, knob
// colours, kit selector, meter and the job status in step with the
// processor. Previews render on a thread of their own and exports run on the
// processor's job queue: no callback waits for a render or a file.

#include "ExportJobs.h"
#include "FormatMenu.h"
#include "KitSelector.h"
#include "Look.h"
#include "MatchController.h"
#include "Pad.h"
#include "PreviewRenderer.h"
#include "Thumb.h"
#include "VariationPanel.h"
#include "WaveView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

class KorvaneProcessor;

namespace kvui
{

// A knob's slider. Its mouse-wheel and trackpad scroll events are marked as
// wheel-made for the processor's undo history (one step per scroll, not per
// notch), and it counts the change gestures it has begun and not yet ended.
struct KnobSlider : juce::Slider
{
    int openGestures = 0;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void startedDragging() override { ++openGestures; }
    void stoppedDragging() override { --openGestures; }
};

// One knob: a rotary slider, its caption above it, and the attachment that
// ties it to a host parameter (empty when no parameter has the id). The
// attachment is declared last so that it goes first. A knob that goes in the
// middle of a drag (the instrument knobs are rebuilt when an undo brings
// back another instrument; the window may close) ends the drag's change
// gesture, so that neither the host nor the undo history waits for it.
struct Knob
{
    ~Knob();
    KnobSlider slider;
    juce::Label nameLabel;
    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

using KnobList = std::vector<std::unique_ptr<Knob>>;

// A text button that tells a right-click (the popup-menu click) from a plain
// one: onClick runs for both, and popupClick says which it was.
struct MenuButton : juce::TextButton
{
    using juce::TextButton::TextButton;
    bool popupClick = false;
    void clicked(const juce::ModifierKeys& modifiers) override { popupClick = modifiers.isPopupMenu(); }
};

} // namespace kvui

class KorvaneEditor : public juce::AudioProcessorEditor,
                      public juce::DragAndDropContainer,
                      public juce::Timer
{
public:
    explicit KorvaneEditor(KorvaneProcessor& processor);
    ~KorvaneEditor() override;

    void paint(juce::Graphics& g) override;
    // Scales the content to the window and remembers the zoom.
    void resized() override;
    // A host's scale factor: applied by the framework, then the window is
    // kept on its screen.
    void setScaleFactor(float newScale) override;
    // Once the window is first on a screen, a zoom too large for that screen
    // (a project saved on a larger one, or 100 % on a small laptop) is made
    // smaller for this time; the saved zoom stays as it was.
    void parentHierarchyChanged() override;

    // The refresh, every 33 ms: takes finished previews and asks for at most
    // two more, pad flashes and blend colours, knob accent, kit selector,
    // meter, and the job status.
    void timerCallback() override;

    // Makes instrument index (0..5) the selected one.
    void select(int index);

    // Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo; with the Variations panel
    // open, 1..8 audition its candidates and Escape closes it.
    bool keyPressed(const juce::KeyPress& key) override;

    // Resizes the window to the layout's size times scale (limited to
    // KorvaneProcessor::kMinEditorScale..kMaxEditorScale).
    void setZoom(float scale);
    // The content's scale: the window's size over the layout's.
    float zoom() const { return contentScale; }

    // The zoom at which a window now shown at `shown` (screen pixels, at
    // zoom, with any host scale) fits a screen whose free area is `screen`,
    // kept 32 px inside it on every side for a host's window frame and tool
    // bar: zoom itself when it fits already, never below the least zoom.
    static float zoomToFit(float zoom, juce::Rectangle<int> shown, juce::Rectangle<int> screen);

    // The Variations panel of the selected instrument (closed at first).
    kvui::VariationPanel& variationPanel() { return variations; }

    // Waits until the previews asked for have been rendered and shows them.
    // For tests and the screenshot tool; the refresh itself never waits.
    void waitForPreviews();

    // Shows a file or folder in the system's file browser; by default
    // juce::File::revealToUser. Replaceable so that no browser opens in tests.
    std::function<void(const juce::File&)> revealFile;

    // Item ids of the kit selector (see kvui::KitSelector).
    static constexpr int kFirstFactoryItem = kvui::KitSelector::kFirstFactoryItem;
    static constexpr int kFirstUserItem = kvui::KitSelector::kFirstUserItem;
    static constexpr int kSaveKitItem = kvui::KitSelector::kSaveKitItem;
    // Item ids of "Export Kit"'s right-click menu: SFZ, Hydrogen, DrumGizmo from here on.
    static constexpr int kFirstSamplerItem = 1;

    // The layout's size: the window at a zoom of 1.
    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 820;
    static constexpr int kRefreshMs = 33;

    // Matching a sample: files dropped on a pad or the waveform view, the
    // pads' right-click menu, the running match.
    kvui::MatchController& matching() { return matcher; }

private:
    friend struct EditorProbe; // the tests' view of the controls

    // The surface every control sits on, always 1120 x 820, scaled to the
    // window by its transform. It paints the background, the header's texts,
    // the meter and the section panels.
    struct Content : juce::Component
    {
        explicit Content(KorvaneEditor& e) : owner(e) {}
        void paint(juce::Graphics& g) override { owner.paintContent(g); }
        KorvaneEditor& owner;
    };

    void paintContent(juce::Graphics& g);
    void layoutContent();
    // Makes the window fit the screen it is on, at a zoom no smaller than the least.
    void fitToScreen();
    void fitToScreenSoon();

    std::unique_ptr<kvui::Knob> makeKnob(const juce::String& paramId, const juce::String& labelText,
                                         juce::Colour colour);
    void buildInstrumentKnobs();
    void layoutInstrumentKnobs();
    void setStatus(const juce::String& text);
    juce::Colour selectedAccent() const;

    // Previews: finished ones swapped in, dirty ones asked for.
    void showFinishedPreviews();
    void requestPreviews(const kv::KitParams& snapshot);

    // The actions of the pads and the buttons.
    void padHit(int inst, float velocity);
    void randomizeKit();
    void exportKit();
    // The right-click menu of "Export Kit": the kit as a sampler instrument.
    void showSamplerExportMenu();
    void samplerExportChosen(int itemId);
    // The Format menu: the export format, saved with the state.
    void showFormatMenu();
    void formatChosen(int itemId);
    // The Format button names the processor's format (and the host's rate).
    void refreshFormatButton();
    void play();
    void generate();
    void mutate();
    void exportWav();
    void exportVariations();
    void openFolder();
    void undo();
    void redo();
    // Enables "Undo" and "Redo" and names their steps in the tooltips.
    void refreshHistoryButtons();

    // Export jobs: queue one, follow the queue in the status row, and show
    // the end of the last job.
    void startExport(const kvui::ExportRequest& request);
    void refreshJobStatus();
    void cancelJob();

    KorvaneProcessor& proc;
    kvui::Look look;
    Content content { *this };
    float contentScale = 1.0f;
    bool rememberZoom = false; // resizes are the user's (not construction's or the screen fit's)
    float knownZoom = 1.0f;    // the processor's editorScale as last written or followed here
    bool fittedToScreen = false;
    juce::OwnedArray<kvui::Pad> pads;
    kvui::WaveView waveView;
    int selectedInst = 0;
    int previewCursor = 0;
    kvui::KitSelector kits;
    juce::TextButton randomizeKitButton { "Randomize Kit" };
    kvui::MenuButton exportKitButton { "Export Kit" };
    juce::TextButton playButton { "Play" };
    juce::TextButton generateButton { "Generate" };
    juce::TextButton mutateButton { "Mutate" };
    juce::TextButton exportWavButton { "Export WAV" };
    juce::TextButton exportVariationsButton { "Export x8" };
    juce::TextButton openFolderButton { "Open Folder" };
    juce::TextButton undoButton { "Undo" };
    juce::TextButton redoButton { "Redo" };
    int shownHistoryVersion = -1;
    juce::Label statusLabel;
    juce::String lastExport;
    // While a job runs or waits, the status row shows its progress and Cancel
    // in place of the status text.
    double jobProgress = 0.0; // read by jobBar; below 0 for a job that has not reported any
    juce::ProgressBar jobBar { jobProgress };
    juce::String jobText;     // what jobBar shows
    int cancellingId = 0;     // the job Cancel was pressed for
    juce::TextButton cancelJobButton { "Cancel" };
    // Layers and round robins of the sampler exports (the command line's defaults).
    kvexport::InstrumentOptions samplerOptions;
    kvui::KnobList instKnobs;
    kvui::KnobList channelKnobs;
    kvui::KnobList busKnobs;
    juce::ToggleButton normalizeToggle { "Normalize" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> normalizeAttachment;
    // Below Normalize: the export format, "48 kHz · 24-bit · WAV"; a click opens the Format menu.
    juce::TextButton formatButton;
    juce::Rectangle<int> soundArea, channelArea, busArea;
    // Matching a dropped or chosen sample (see kvui::MatchController).
    kvui::MatchController matcher { proc };
    // Eight candidates of the selected sound, over the CHANNEL section while open.
    kvui::VariationPanel variations { proc };
    // Pops up the tooltips of the buttons and the toggle on hover.
    juce::TooltipWindow tooltipWindow { this, 700 };
    // Last: its thread stops before anything above goes.
    kvui::PreviewRenderer previews;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneEditor)
};
