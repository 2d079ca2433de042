// The look's numeric rules: note names, the blend accent, and where a knob's
// value arc starts.

#include "editor/Look.h"
#include "model/Catalogue.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

struct NoteCase
{
    int note;
    const char* name;
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.note << " -> " << c.name; }

class NoteNames : public testing::TestWithParam<NoteCase> {};

TEST_P(NoteNames, OctaveTwoBelowMidiOctave)
{
    EXPECT_EQ(kvui::noteName(GetParam().note), juce::String(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Edges, NoteNames,
                         testing::Values(NoteCase { 0, "C-2" }, NoteCase { 12, "C-1" }, NoteCase { 23, "B-1" },
                                         NoteCase { 36, "C1" }, NoteCase { 60, "C3" }, NoteCase { 127, "G8" }));

TEST(NoteNamesOfPads, EveryInstrumentsTriggerNote)
{
    const char* expected[] = { "C1", "D1", "D#1", "A1", "F#1", "A#1" };
    for (int k = 0; k < kv::kNumInsts; ++k)
        EXPECT_EQ(kvui::noteName(kv::kitDefs()[static_cast<size_t>(k)].note), juce::String(expected[k])) << k;
}

TEST(BlendAccent, CyanWhenSyntheticBrassWhenNaturalClampedOutside)
{
    EXPECT_EQ(kvui::blendAccent(0.0f).getARGB(), 0xFF5FB3D9u);
    EXPECT_EQ(kvui::blendAccent(1.0f).getARGB(), 0xFFE8B04Au);
    EXPECT_EQ(kvui::blendAccent(-0.5f).getARGB(), 0xFF5FB3D9u);
    EXPECT_EQ(kvui::blendAccent(3.0f).getARGB(), 0xFFE8B04Au);

    // Halfway mixes each channel.
    const auto mid = kvui::blendAccent(0.5f);
    EXPECT_NEAR(mid.getRed(), (0x5F + 0xE8) / 2, 1);
    EXPECT_NEAR(mid.getGreen(), (0xB3 + 0xB0) / 2, 1);
    EXPECT_NEAR(mid.getBlue(), (0xD9 + 0x4A) / 2, 1);
}

TEST(KnobArc, BipolarRangesStartAtTwelveOClock)
{
    constexpr float start = juce::MathConstants<float>::pi * 1.2f;
    constexpr float end = juce::MathConstants<float>::pi * 2.8f;
    constexpr float twelve = juce::MathConstants<float>::twoPi;

    EXPECT_FLOAT_EQ(kvui::Look::arcOrigin(-12.0, 12.0, start, end), twelve); // Tune
    EXPECT_FLOAT_EQ(kvui::Look::arcOrigin(-36.0, 6.0, start, end), twelve);  // Level: only the signs count
    EXPECT_FLOAT_EQ(kvui::Look::arcOrigin(0.0, 1.0, start, end), start);
    EXPECT_FLOAT_EQ(kvui::Look::arcOrigin(0.08, 3.0, start, end), start);    // Decay
    EXPECT_FLOAT_EQ(kvui::Look::arcOrigin(-1.0, 0.0, start, end), start);    // touching zero is not bipolar
}

// Draws a 100 x 100 knob without a value box and reads the colour of the arc
// ring at two angles: 9 o'clock (between the start and twelve o'clock) and
// 3 o'clock (between twelve o'clock and the end).
struct ArcCase
{
    double min, max, value;
    bool nineFilled, threeFilled;
};

void PrintTo(const ArcCase& c, std::ostream* os) { *os << c.value << " in " << c.min << ".." << c.max; }

class KnobArcDrawing : public testing::TestWithParam<ArcCase> {};

TEST_P(KnobArcDrawing, FillsFromItsOrigin)
{
    const auto c = GetParam();
    kvui::Look look;
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&look);
    slider.setRange(c.min, c.max);
    slider.setValue(c.value, juce::dontSendNotification);
    slider.setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    slider.setBounds(0, 0, 100, 100);

    const auto image = slider.createComponentSnapshot(slider.getLocalBounds(), true, 1.0f);
    slider.setLookAndFeel(nullptr);

    // Radius 47 around (50, 50), stroke 5.64 wide at radius 41.36.
    const auto nine = image.getPixelAt(8, 50);
    const auto three = image.getPixelAt(91, 50);
    EXPECT_EQ(nine == juce::Colours::red, c.nineFilled) << nine.toDisplayString(true);
    EXPECT_EQ(three == juce::Colours::red, c.threeFilled) << three.toDisplayString(true);
    if (!c.nineFilled)
    {
        EXPECT_EQ(nine, kvui::kDim);
    }
    if (!c.threeFilled)
    {
        EXPECT_EQ(three, kvui::kDim);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, KnobArcDrawing,
                         testing::Values(ArcCase { -1.0, 1.0, 0.0, false, false },  // bipolar at 0: no arc
                                         ArcCase { -1.0, 1.0, -1.0, true, false },  // fully left
                                         ArcCase { -1.0, 1.0, 1.0, false, true },   // fully right
                                         ArcCase { 0.0, 1.0, 0.0, false, false },
                                         ArcCase { 0.0, 1.0, 0.5, true, false },    // start up to twelve
                                         ArcCase { 0.0, 1.0, 1.0, true, true }));

} // namespace
