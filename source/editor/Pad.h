#pragma once
// kvui::Pad - the on-screen button of one instrument: its name, its trigger
// note and a thumbnail of its current sound. It lights up on hits and takes the
// instrument's blend accent. A press reports (instrument, velocity) through
// onHit; the pad itself knows nothing of the processor. A right-click also
// asks for the pad's menu through onMenu, and files dropped on the pad are
// reported through onFilesDropped (the editor matches the instrument to them).
//
// Threads: message thread only.

#include "Thumb.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kvui
{

class Pad : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    explicit Pad(int instrumentIndex);
    ~Pad() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    // Any files, while onFilesDropped is set; what they hold is checked later.
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // Velocity of a press y pixels below the top of a pad of the given height:
    // 0.35 at the top edge, rising by 0.75 over the height, within 0.2..1.0.
    static float velocityAt(float y, int height);

    std::function<void(int, float)> onHit; // (instrument, velocity); may be empty
    std::function<void(int)> onMenu;       // (instrument) after onHit on a right-click; may be empty
    std::function<void(int, const juce::StringArray&)> onFilesDropped; // (instrument, paths); may be empty
    Thumb thumb;             // 90 bins once the first preview has been rendered
    float flash = 0.0f;      // hit highlight, 0..1; 0 means none
    float blend = 0.0f;      // the instrument's Synth/Natural value
    bool isSelected = false;
    const int index;         // the instrument, 0..5

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Pad)
};

} // namespace kvui
