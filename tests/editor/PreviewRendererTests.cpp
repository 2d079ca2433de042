// The previews' own render thread: what it renders, the newest sound winning,
// and the editor's refresh handing it work without rendering itself.

#include "EditorProbe.h"

#include "model/Catalogue.h"
#include "render/RenderHit.h"

#include <gtest/gtest.h>

namespace
{

kv::KitParams defaultSound()
{
    KorvaneProcessor proc;
    return proc.currentKitParams();
}

kvui::Thumb thumbOf(const kv::KitParams& sound, int inst, int bins)
{
    kvui::Thumb t;
    t.fill(kv::renderHit(sound, static_cast<kv::Inst>(inst), static_cast<float>(kvui::Thumb::kPreviewRate), 1.0f,
                         kvui::PreviewRenderer::kMaxSeconds, false, 1),
           bins);
    return t;
}

TEST(PreviewRenderer, RendersThePreviewOfTheSoundAskedFor)
{
    const auto sound = defaultSound();
    kvui::PreviewRenderer renderer;
    renderer.request(1, sound, true);
    renderer.request(4, sound, false);
    renderer.waitUntilIdle();
    auto done = renderer.takeFinished();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_TRUE(renderer.takeFinished().empty()); // taken once

    const auto snare = thumbOf(sound, 1, 90);
    EXPECT_EQ(done[0].inst, 1);
    EXPECT_EQ(done[0].pad.lo, snare.lo);
    EXPECT_EQ(done[0].pad.hi, snare.hi);
    EXPECT_EQ(done[0].pad.seconds, snare.seconds);
    EXPECT_EQ(done[0].wave.hi, thumbOf(sound, 1, 400).hi);
    EXPECT_EQ(done[1].inst, 4);
    EXPECT_FALSE(done[1].withWave);
    EXPECT_TRUE(done[1].wave.empty());
    EXPECT_EQ(done[1].pad.hi.size(), 90u);
}

TEST(PreviewRenderer, TheNewestSoundWins)
{
    auto quiet = defaultSound();
    auto loud = quiet;
    quiet[kv::kSlotsPerInst * 3 + kv::kDecay] = 0.05f;
    loud[kv::kSlotsPerInst * 3 + kv::kDecay] = 1.5f;

    kvui::PreviewRenderer renderer;
    for (int i = 0; i < 20; ++i)
        renderer.request(3, i % 2 == 0 ? quiet : loud, false);
    renderer.waitUntilIdle();
    const auto done = renderer.takeFinished();
    // Requests still waiting were merged, so fewer renders than requests;
    // whichever ran, the last shows the last sound asked for.
    ASSERT_FALSE(done.empty());
    EXPECT_LE(renderer.rendersDone(), 20);
    EXPECT_EQ(done.back().pad.seconds, thumbOf(loud, 3, 90).seconds);
    EXPECT_NE(thumbOf(quiet, 3, 90).seconds, thumbOf(loud, 3, 90).seconds);
}

TEST(PreviewRenderer, GoesAwayWithRendersStillWaiting)
{
    const auto sound = defaultSound();
    auto renderer = std::make_unique<kvui::PreviewRenderer>();
    for (int k = 0; k < kv::kNumInsts; ++k)
        renderer->request(k, sound, true);
    renderer.reset(); // drops the waiting renders and joins the thread
    SUCCEED();
}

class EditorPreviews : public EditorFixture {};

// The refresh only hands the renders to the thread: right after a tick no
// thumbnail has changed, and the finished ones are swapped in later, on the
// message thread.
TEST_F(EditorPreviews, TheRefreshAsksAndALaterOneShows)
{
    const int before = probe->previews().rendersDone();
    editor->timerCallback();
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(probe->pad(k).thumb.empty()) << k;
    probe->previews().waitUntilIdle();
    EXPECT_EQ(probe->previews().rendersDone(), before + 2);
    for (int k = 0; k < 6; ++k)
        EXPECT_TRUE(probe->pad(k).thumb.empty()) << k; // not yet taken
    editor->timerCallback();
    EXPECT_FALSE(probe->pad(0).thumb.empty());
    EXPECT_FALSE(probe->pad(1).thumb.empty());
    EXPECT_EQ(probe->waveView().thumb.lo.size(), 400u); // the kick is selected
}

// A preview asked for one instrument's waveform arrives after another was
// selected: the pad takes it, the waveform view keeps the new instrument's.
TEST_F(EditorPreviews, ALatePreviewNeverShowsInTheWaveformOfAnother)
{
    editor->timerCallback(); // asks for the kick (selected, with its waveform) and the snare
    probe->previews().waitUntilIdle();
    editor->select(2);
    editor->waitForPreviews();
    EXPECT_EQ(probe->pad(0).thumb.lo.size(), 90u);
    EXPECT_NE(probe->waveView().thumb.lo.size(), 400u);
    tick(); // the clap's own waveform
    EXPECT_EQ(probe->waveView().shownInst, 2);
    EXPECT_EQ(probe->waveView().thumb.lo.size(), 400u);
}

} // namespace
