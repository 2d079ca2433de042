#pragma once
// KorvaneEditor: the plug-in's window, a fixed 1120 x 820 surface with the
// header (title, kit selector, kit buttons, output meter), six instrument pads,
// the waveform view with the status line and the instrument's action buttons,
// the SOUND and CHANNEL knob sections of the selected instrument and the
// MASTER BUS section.
//
// Threads: message thread only. A 33 ms timer keeps pads, waveform, knob
// colours, kit selector and meter in step with the processor; it renders at
// most two previews per tick.

#include "Look.h"
#include "Pad.h"
#include "export/SamplerExport.h"
#include "processor/UserKits.h"
#include "Thumb.h"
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

// The kit selector: a combo box that fills its list afresh each time it opens,
// so kits saved meanwhile (by the command line, say) are there.
struct KitBox : juce::ComboBox
{
    std::function<void()> beforePopup;
    void showPopup() override
    {
        if (beforePopup)
            beforePopup();
        juce::ComboBox::showPopup();
    }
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
    void resized() override;

    // The refresh, every 33 ms: at most two preview renders, pad flashes and
    // blend colours, knob accent, kit selector and meter.
    void timerCallback() override;

    // Makes instrument index (0..5) the selected one.
    void select(int index);

    // Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo.
    bool keyPressed(const juce::KeyPress& key) override;

    // Shows a file or folder in the system's file browser; by default
    // juce::File::revealToUser. Replaceable so that no browser opens in tests.
    std::function<void(const juce::File&)> revealFile;

    // "Save Kit...": asks for the kit's name and calls back with it (not at all
    // when cancelled); by default a dialog with a text field.
    std::function<void(std::function<void(const juce::String&)>)> askKitName;
    // Asks whether to replace the existing kit of that name and calls back
    // with the answer; by default an OK/Cancel dialog.
    std::function<void(const juce::String&, std::function<void(bool)>)> confirmReplaceKit;

    // Item ids of the kit selector: factory kit i is kFirstFactoryItem + i,
    // user kit j kFirstUserItem + j, and "Save Kit..." kSaveKitItem.
    static constexpr int kFirstFactoryItem = 1;
    static constexpr int kFirstUserItem = 1001;
    static constexpr int kSaveKitItem = 2001;
    // Item ids of "Export Kit"'s right-click menu: SFZ, Hydrogen, DrumGizmo from here on.
    static constexpr int kFirstSamplerItem = 1;

    static constexpr int kWidth = 1120;
    static constexpr int kHeight = 820;
    static constexpr int kRefreshMs = 33;

private:
    friend struct EditorProbe; // the tests' view of the controls

    std::unique_ptr<kvui::Knob> makeKnob(const juce::String& paramId, const juce::String& labelText,
                                         juce::Colour colour);
    void buildInstrumentKnobs();
    void layoutInstrumentKnobs();
    void setStatus(const juce::String& text);
    juce::Colour selectedAccent() const;

    // The actions of the pads, the kit selector and the ten buttons.
    void padHit(int inst, float velocity);
    void programChosen();
    void stepProgram(int delta);
    // The kit selector's list: the factory kits, the user's kits, "Save Kit...".
    void refreshKitList();
    // The item that shows the current kit: a user kit by its name, otherwise the program.
    int currentKitItem() const;
    void loadUserKit(const kvkits::UserKit& kit);
    void saveKit();
    void saveKitNamed(const juce::String& name, bool replace);
    void randomizeKit();
    void exportKit();
    // The right-click menu of "Export Kit": the kit as a sampler instrument.
    void showSamplerExportMenu();
    void samplerExportChosen(int itemId);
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

    KorvaneProcessor& proc;
    kvui::Look look;
    juce::OwnedArray<kvui::Pad> pads;
    kvui::WaveView waveView;
    int selectedInst = 0;
    int previewCursor = 0;
    kvui::KitBox programBox;
    std::vector<kvkits::UserKit> userKits; // as listed in programBox
    juce::TextButton prevButton { "<" };
    juce::TextButton nextButton { ">" };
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
    kvui::KnobList instKnobs;
    kvui::KnobList channelKnobs;
    kvui::KnobList busKnobs;
    juce::ToggleButton normalizeToggle { "Normalize" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> normalizeAttachment;
    juce::Rectangle<int> soundArea, channelArea, busArea;
    // Pops up the tooltips of the buttons and the toggle on hover.
    juce::TooltipWindow tooltipWindow { this, 700 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(KorvaneEditor)
};
