// Pads on their own: velocity from the press position, the press callback,
// and the selected outline in the blend accent.

#include "EditorProbe.h"

#include "editor/Look.h"
#include "editor/Pad.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

struct VelocityCase
{
    float y;
    int height;
    float velocity;
};

void PrintTo(const VelocityCase& c, std::ostream* os) { *os << "y " << c.y << " of " << c.height; }

class PadVelocity : public testing::TestWithParam<VelocityCase> {};

TEST_P(PadVelocity, LouderLowerOnThePad)
{
    const auto c = GetParam();
    EXPECT_NEAR(kvui::Pad::velocityAt(c.y, c.height), c.velocity, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Positions, PadVelocity,
                         testing::Values(VelocityCase { 0.0f, 118, 0.35f },            // top edge
                                         VelocityCase { 59.0f, 118, 0.725f },          // middle
                                         VelocityCase { 102.0f, 118, 0.998305f },       // just above 13/15
                                         VelocityCase { 117.0f, 118, 1.0f },           // bottom row, clamped
                                         VelocityCase { 0.5f, 0, 0.725f },             // height 0 divides by 1
                                         VelocityCase { 0.5f, 1, 0.725f },
                                         VelocityCase { -20.0f, 118, 0.2228814f },     // above the pad
                                         VelocityCase { -100.0f, 118, 0.2f }));        // clamped low

TEST(PadPress, ReportsItsInstrumentAndVelocityOnce)
{
    kvui::Pad pad(3);
    pad.setBounds(0, 0, 182, 118);
    int calls = 0;
    int inst = -1;
    float velocity = 0.0f;
    pad.onHit = [&](int i, float v) {
        ++calls;
        inst = i;
        velocity = v;
    };

    pad.mouseDown(mouseEvent(pad, { 90.0f, 59.0f }, { 90.0f, 59.0f }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(inst, 3);
    EXPECT_NEAR(velocity, 0.725f, 1e-5f);

    // Release and drags do nothing.
    pad.mouseUp(mouseEvent(pad, { 90.0f, 59.0f }, { 90.0f, 59.0f }));
    pad.mouseDrag(mouseEvent(pad, { 90.0f, 100.0f }, { 90.0f, 59.0f }));
    EXPECT_EQ(calls, 1);
}

TEST(PadPress, WithoutCallbackIgnored)
{
    kvui::Pad pad(0);
    pad.setBounds(0, 0, 182, 118);
    pad.mouseDown(mouseEvent(pad, { 10.0f, 10.0f }, { 10.0f, 10.0f })); // must not crash
    EXPECT_FALSE(pad.onHit);
}

// The selected outline is 2 px wide along r = bounds reduced by 3, so the
// pixels at x = 2 and x = 3 on the left edge are fully covered by it.
struct OutlineCase
{
    float blend;
    juce::uint32 argb;
};

void PrintTo(const OutlineCase& c, std::ostream* os) { *os << "blend " << c.blend; }

class PadOutline : public testing::TestWithParam<OutlineCase> {};

TEST_P(PadOutline, SelectedOutlineIsTheBlendAccent)
{
    kvui::Pad pad(1);
    pad.setBounds(0, 0, 182, 118);
    pad.isSelected = true;
    pad.blend = GetParam().blend;
    const auto image = pad.createComponentSnapshot(pad.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(2, 59).getARGB(), GetParam().argb);
    EXPECT_EQ(image.getPixelAt(3, 59).getARGB(), GetParam().argb);
}

INSTANTIATE_TEST_SUITE_P(Blends, PadOutline,
                         testing::Values(OutlineCase { 0.0f, 0xFF5FB3D9u }, OutlineCase { 1.0f, 0xFFE8B04Au },
                                         OutlineCase { 1.7f, 0xFFE8B04Au }));

TEST(PadFlash, OverlayOnlyAboveOnePercent)
{
    // Sample the middle of the pad's empty thumbnail area, where only the
    // fills show.
    const auto centre = [](float flash) {
        kvui::Pad pad(0);
        pad.setBounds(0, 0, 182, 118);
        pad.flash = flash;
        return pad.createComponentSnapshot(pad.getLocalBounds(), true, 1.0f).getPixelAt(91, 80);
    };
    const auto idle = centre(0.0f);
    EXPECT_EQ(idle, kvui::kPanel.brighter(0.03f));
    const auto lit = centre(1.0f);
    // Brighter base plus a cyan overlay: blue rises more than red.
    EXPECT_GT(lit.getBlue() - idle.getBlue(), lit.getRed() - idle.getRed());
}

} // namespace
