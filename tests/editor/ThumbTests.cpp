// Thumbnails: binning a render into min/max bins, the duration text and the
// time grid.

#include "editor/Look.h"
#include "editor/Thumb.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{

kv::Rendered ramp(size_t n)
{
    kv::Rendered r;
    r.left.resize(n);
    r.right.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Alternating sign with growing magnitude; the right channel adds an offset
        // so that the mid value (L+R)/2 differs from either channel.
        const float m = static_cast<float>(i + 1) / static_cast<float>(n);
        r.left[i] = (i % 2 == 0 ? m : -m);
        r.right[i] = r.left[i] + 0.1f;
    }
    return r;
}

TEST(ThumbFill, BinsHoldMinAndMaxOfTheMidSignal)
{
    const auto r = ramp(10);
    kvui::Thumb t;
    t.fill(r, 4);

    ASSERT_EQ(t.lo.size(), 4u);
    ASSERT_EQ(t.hi.size(), 4u);
    EXPECT_FLOAT_EQ(t.seconds, 10.0f / 24000.0f);

    // Sample i goes to bin i*4/10: bins hold samples {0,1,2}, {3,4}, {5,6,7}, {8,9}.
    const auto mid = [&](size_t i) { return (r.left[i] + r.right[i]) * 0.5f; };
    EXPECT_FLOAT_EQ(t.hi[0], mid(2));
    EXPECT_FLOAT_EQ(t.lo[0], mid(1));
    EXPECT_FLOAT_EQ(t.hi[1], mid(4));
    EXPECT_FLOAT_EQ(t.lo[1], mid(3));
    EXPECT_FLOAT_EQ(t.hi[3], mid(8));
    EXPECT_FLOAT_EQ(t.lo[3], mid(9));
}

TEST(ThumbFill, EveryBinSpansZero)
{
    kv::Rendered r;
    r.left.assign(50, 0.5f); // all positive
    r.right.assign(50, 0.5f);
    kvui::Thumb t;
    t.fill(r, 10);
    for (size_t b = 0; b < 10; ++b)
    {
        EXPECT_FLOAT_EQ(t.lo[b], 0.0f);
        EXPECT_FLOAT_EQ(t.hi[b], 0.5f);
    }
}

TEST(ThumbFill, ShortRenderLeavesEmptyBinsFlat)
{
    kv::Rendered r;
    r.left.assign(240, -0.25f);
    r.right.assign(240, -0.25f);
    kvui::Thumb t;
    t.fill(r, 400);

    ASSERT_EQ(t.lo.size(), 400u);
    int filled = 0;
    for (size_t b = 0; b < 400; ++b)
    {
        EXPECT_FLOAT_EQ(t.hi[b], 0.0f);
        if (t.lo[b] < 0.0f)
        {
            ++filled;
        }
        else
        {
            EXPECT_FLOAT_EQ(t.lo[b], 0.0f);
        }
    }
    EXPECT_EQ(filled, 240);
    // Sample i lands in bin i*400/240: the last one in bin 398, bin 399 stays empty.
    EXPECT_FLOAT_EQ(t.lo[0], -0.25f);
    EXPECT_FLOAT_EQ(t.lo[398], -0.25f);
    EXPECT_FLOAT_EQ(t.lo[399], 0.0f);
}

TEST(ThumbFill, EmptyRenderGivesFlatBinsAndNoDuration)
{
    kvui::Thumb t;
    t.fill(ramp(100), 90);
    t.fill(kv::Rendered {}, 90);
    ASSERT_EQ(t.lo.size(), 90u);
    for (size_t b = 0; b < 90; ++b)
    {
        EXPECT_EQ(t.lo[b], 0.0f);
        EXPECT_EQ(t.hi[b], 0.0f);
    }
    EXPECT_EQ(t.seconds, 0.0f);
}

TEST(ThumbText, DurationInWholeMilliseconds)
{
    EXPECT_EQ(kvui::Thumb::durationText(0.5f), "500 ms");
    EXPECT_EQ(kvui::Thumb::durationText(12000.0f / 24000.0f), "500 ms");
    EXPECT_EQ(kvui::Thumb::durationText(300.0f / 24000.0f), "13 ms"); // 12.5 ms: halves away from zero
    EXPECT_EQ(kvui::Thumb::durationText(3.2f), "3200 ms");
}

struct GridCase
{
    float seconds;
    size_t lines;
    float first, last;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.seconds << " s"; }

class ThumbGrid : public testing::TestWithParam<GridCase> {};

TEST_P(ThumbGrid, StepByLengthNoLineAtEitherEnd)
{
    const auto c = GetParam();
    const auto times = kvui::Thumb::gridTimes(c.seconds);
    ASSERT_EQ(times.size(), c.lines);
    EXPECT_NEAR(times.front(), c.first, 1e-5f);
    EXPECT_NEAR(times.back(), c.last, 1e-5f);
    EXPECT_LT(times.back(), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ThumbGrid,
                         testing::Values(GridCase { 0.5f, 9, 0.05f, 0.45f }, GridCase { 0.6f, 11, 0.05f, 0.55f },
                                         GridCase { 1.8f, 17, 0.1f, 1.7f }, GridCase { 2.0f, 19, 0.1f, 1.9f },
                                         GridCase { 3.2f, 6, 0.5f, 3.0f }));

TEST(ThumbGridEmpty, NoLinesWithoutALength)
{
    EXPECT_TRUE(kvui::Thumb::gridTimes(0.0f).empty());
}

// Draws into a 100 x 40 image: a flat thumbnail is one line through the middle,
// an empty one draws nothing.
TEST(ThumbDraw, FlatBinsDrawTheCentreLineEmptyDrawsNothing)
{
    const auto render = [](const kvui::Thumb& t) {
        juce::Image image(juce::Image::ARGB, 100, 40, true);
        juce::Graphics g(image);
        t.draw(g, { 0.0f, 0.0f, 100.0f, 40.0f }, juce::Colours::white, false);
        return image;
    };

    kvui::Thumb flat;
    flat.fill(kv::Rendered {}, 90);
    const auto flatImage = render(flat);
    EXPECT_GT(flatImage.getPixelAt(50, 20).getAlpha(), 0);
    EXPECT_EQ(flatImage.getPixelAt(50, 5).getAlpha(), 0);
    EXPECT_EQ(flatImage.getPixelAt(50, 35).getAlpha(), 0);

    const auto emptyImage = render(kvui::Thumb {});
    EXPECT_EQ(emptyImage.getPixelAt(50, 20).getAlpha(), 0);
}

} // namespace
