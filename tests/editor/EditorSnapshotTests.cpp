// Renders the whole editor to a PNG without a display and reads back the
// colours that the look fixes.

#include "EditorProbe.h"

#include <gtest/gtest.h>

namespace
{

class EditorSnapshot : public EditorFixture
{
protected:
    // Draws the editor, writes it as a PNG and loads it back.
    juce::Image snapshotPng()
    {
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const auto png = tempDir.getChildFile("editor.png");
        {
            juce::FileOutputStream out(png);
            EXPECT_TRUE(out.openedOk());
            juce::PNGImageFormat format;
            EXPECT_TRUE(format.writeImageToStream(image, out));
        }
        if (const auto keep = juce::SystemStats::getEnvironmentVariable("KORVANE_SNAPSHOT_DIR", {}); keep.isNotEmpty())
            png.copyFileTo(juce::File(keep).getChildFile("editor-test.png"));
        return juce::ImageFileFormat::loadFrom(png);
    }
};

TEST_F(EditorSnapshot, DrawsTheFixedLayoutInItsPalette)
{
    tick(3); // all six thumbnails
    proc.outputLevel.store(0.96f);

    const auto image = snapshotPng();
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 1120);
    EXPECT_EQ(image.getHeight(), 820);

    // Background: the 12 px margins and the gaps between the sections.
    EXPECT_EQ(image.getPixelAt(5, 400), kvui::kBg);
    EXPECT_EQ(image.getPixelAt(1114, 300), kvui::kBg);
    EXPECT_EQ(image.getPixelAt(376, 300), kvui::kBg); // between waveform and SOUND

    // The kick pad is selected; its blend is 0, so its 2 px outline along
    // x = 15 covers the pixel columns 14 and 15 in pure cyan.
    EXPECT_EQ(image.getPixelAt(14, 107), kvui::kCyan);
    EXPECT_EQ(image.getPixelAt(15, 107), kvui::kCyan);
    // The snare's pad (x = 194) is not selected: no accent outline.
    EXPECT_NE(image.getPixelAt(196, 107), kvui::kCyan);
    EXPECT_NE(image.getPixelAt(197, 107), kvui::kCyan);

    // Section panels.
    EXPECT_EQ(image.getPixelAt(700, 440), kvui::kBg);    // gap between SOUND and CHANNEL
    EXPECT_EQ(image.getPixelAt(385, 200), kvui::kPanel); // inside SOUND, left of its knobs

    // Meter at 0.96: an indianred bar of 86.4 px from x = W - 106 on the dim track.
    EXPECT_EQ(image.getPixelAt(1014 + 40, 25), juce::Colour(0xFFCD5C5Cu));
    EXPECT_EQ(image.getPixelAt(1014 + 88, 25), kvui::kDim);
}

TEST_F(EditorSnapshot, MeterBelowFullScaleIsBrass)
{
    proc.outputLevel.store(0.5f);
    const auto image = snapshotPng();
    EXPECT_EQ(image.getPixelAt(1014 + 20, 25), kvui::kBrass);
    EXPECT_EQ(image.getPixelAt(1014 + 60, 25), kvui::kDim);
}

} // namespace
