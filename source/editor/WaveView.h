#pragma once
// kvui::WaveView - the large waveform of the selected instrument. A click
// plays it; dragging 8 pixels or more renders the sound to a new file in the
// export format, in the export root's "Dragged" folder, and hands that file to
// the operating system's drag-and-drop, so it can be dropped into a DAW. Files dropped on
// it are reported through onFilesDropped (the editor matches the shown
// instrument to them), and paintBehindWave may draw under the waveform.
//
// Threads: message thread only. The drag-out renders and writes its file
// synchronously inside the drag event.

#include "Thumb.h"

#include "model/Catalogue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class KorvaneProcessor;

namespace kvui
{

class WaveView : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    explicit WaveView(KorvaneProcessor& processorToUse);
    ~WaveView() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    // Any files, while onFilesDropped is set; what they hold is checked later.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // A press becomes a drag-out once it has moved this far (rounded pixels
    // on the screen, whatever the editor's zoom).
    static constexpr int kDragThreshold = 8;

    // The drag-out's two halves, shared with every component a sound can be
    // dragged from (the Variations panel's cells):
    //  - true once the press has moved kDragThreshold on the screen;
    static bool reachedDragThreshold(const juce::MouseEvent& e, const juce::Component& fallback);
    //  - writes inst's hit from snapshot as the drag-out file (as a single-hit
    //    export, in the processor's export format) and hands it to startDrag
    //    from source; when it cannot be
    //    written, says so through onStatus.
    using StartDrag = std::function<bool(const juce::StringArray&, juce::Component*)>;
    using Status = std::function<void(const juce::String&)>;
    static void dragOutSound(KorvaneProcessor& processor, const kv::KitParams& snapshot, int inst,
                             juce::Component& source, const StartDrag& startDrag, const Status& onStatus);

    Thumb thumb;            // 400 bins once rendered
    float blend = 0.0f;     // Synth/Natural value of the shown instrument
    int shownInst = 0;      // 0..5
    KorvaneProcessor& processor;
    bool dragged = false;   // the current press has turned into a drag-out

    // Starts the operating system's drag of the given files from a source
    // component; by default juce::DragAndDropContainer's external file drag.
    // Replaceable so that a drag can be observed without a display.
    StartDrag startExternalDrag;

    // Receives a status text when a drag-out file could not be written.
    Status onStatus;

    // Receives the paths of files dropped on the view; may be empty.
    std::function<void(const juce::StringArray&)> onFilesDropped;
    // Draws behind the waveform, into the waveform's area; may be empty.
    std::function<void(juce::Graphics&, juce::Rectangle<float>)> paintBehindWave;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(WaveView)
};

} // namespace kvui
