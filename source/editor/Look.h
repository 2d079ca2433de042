#pragma once
// The editor's visual language: the eight-colour palette, the font helper,
// MIDI note names, the blend accent, and the look-and-feel that draws the
// editor's text buttons, toggle buttons and rotary knobs.
//
// Threads: message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace kvui
{

// Palette (ARGB).
inline const juce::Colour kBg { 0xFF121416 };     // editor background
inline const juce::Colour kPanel { 0xFF1B1E22 };  // section panels, pad base, popup menus
inline const juce::Colour kPanel2 { 0xFF252A30 }; // buttons, toggles, combo box, knob body
inline const juce::Colour kInk { 0xFFE9E6DF };    // primary text, knob pointer
inline const juce::Colour kBrass { 0xFFE8B04A };  // accent; natural end of the blend accent
inline const juce::Colour kCyan { 0xFF5FB3D9 };   // synthetic end of the blend accent
inline const juce::Colour kText { 0xFF8E959C };   // secondary text
inline const juce::Colour kDim { 0xFF343A42 };    // outlines, tracks, separators

// Sharps only; index = pitch class.
inline const std::array<const char*, 12> kNoteNames {
    "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"
};

// The editor's one font: the default typeface at `size`, bold or plain.
juce::Font font(float size, bool bold);

// MIDI note number as a name with octave, middle C (60) being C3:
// 36 -> "C1", 0 -> "C-2", 127 -> "G8".
juce::String noteName(int note);

// The colour of an instrument's Synth/Natural value b: kCyan at 0 (synthetic)
// to kBrass at 1 (natural); b is clamped to 0..1.
juce::Colour blendAccent(float b);

// Draws text buttons, the "Normalize" toggle and the rotary knobs; everything
// else is LookAndFeel_V4 with the palette's colour entries.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawButtonBackground(juce::Graphics& g, juce::Button& button,
                              const juce::Colour& backgroundColour,
                              bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;

    // The framework's button font, or a 12 px one for a button marked compact
    // (its "compact" property set), such as the header's small Undo and Redo.
    juce::Font getTextButtonFont(juce::TextButton& button, int buttonHeight) override;
    static constexpr const char* kCompactProperty = "compact";

    void drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                          bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

    void drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPosProportional, float rotaryStartAngle,
                          float rotaryEndAngle, juce::Slider& slider) override;

    // The export row's progress bar: a kPanel2 pill outlined in kDim, filled
    // in brass up to the job's share; a job that has reported no share yet
    // (progress below 0) shows a brass segment sweeping across. The text is
    // drawn over it in kInk.
    void drawProgressBar(juce::Graphics& g, juce::ProgressBar& bar, int width, int height, double progress,
                         const juce::String& textToShow) override;

    // Angle at which a knob's value arc starts: twelve o'clock between the
    // start and end angles for a range that spans zero (min < 0 < max, so it
    // fills outwards from the middle), otherwise the start angle.
    static float arcOrigin(double rangeMin, double rangeMax, float startAngle, float endAngle);
};

} // namespace kvui
