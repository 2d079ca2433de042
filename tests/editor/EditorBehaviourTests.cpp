// The editor's behaviour, driven directly: pad presses, the refresh tick,
// program stepping and the kit selector, generation buttons.

#include "EditorProbe.h"

#include "model/Catalogue.h"

#include <gtest/gtest.h>

#include <ostream>

#include <set>

namespace
{

// Helpers for tests that drive the editor through its probe; each loop runs over the six
// instruments, indices 0 to 5.
class EditorBehaviour : public EditorFixture
{
protected:
    // Clears every preview flag and thumbnail, so a test sees only its own renders.
    void settlePreviews()
    {
        for (int k = 0; k < 6; ++k)
        {
            // With every flag false the next tick has nothing to render, so any thumbnail that
            // appears afterwards comes from a flag the test set.
            proc.previewDirty[static_cast<size_t>(k)].store(false);
            probe->pad(k).thumb = {};
        }
        // Cleared too, since rendering the selected instrument also fills the wave view's
        // thumbnail.
        probe->waveView().thumb = {};
    }

    std::set<int> padsWithThumbnails()
    {
        std::set<int> filled;
        for (int k = 0; k < 6; ++k)
            if (!probe->pad(k).thumb.empty())
                filled.insert(k);
        return filled;
    }

    // Every instrument block of the snapshot that differs from `before`.
    std::set<int> changedInstruments(const kv::KitParams& before) const
    {
        // The snapshot is one flat array with kSlotsPerInst values per instrument, so instrument k
        // owns the block starting at k * kSlotsPerInst; a single differing value marks the whole
        // instrument as changed.
        const auto now = proc.currentKitParams();
        std::set<int> changed;
        for (int k = 0; k < 6; ++k)
            for (int s = 0; s < kv::kSlotsPerInst; ++s)
                if (now[k * kv::kSlotsPerInst + s] != before[k * kv::kSlotsPerInst + s])
                    changed.insert(k);
        return changed;
    }
};

TEST_F(EditorBehaviour, PadPressSelectsAndAuditionsWithThePressVelocity)
{
    auto& pad = probe->pad(2);
    // Press and mouse-down position are the same point, so this is a press with no movement.
    pad.mouseDown(mouseEvent(pad, { 40.0f, 59.0f }, { 40.0f, 59.0f }));

    EXPECT_EQ(probe->selectedInst(), 2);
    EXPECT_EQ(proc.selected.load(), 2);
    EXPECT_TRUE(pad.isSelected);
    EXPECT_FALSE(probe->pad(0).isSelected);
    EXPECT_EQ(probe->waveView().shownInst, 2);
    EXPECT_EQ(probe->instKnobs().size(), 9u); // the clap's knobs

    // Velocity 0.725 becomes byte 92 on its way to the kit.
    const auto struck = playBlock();
    // 0.725 × 127 = 92.075, which comes to byte 92; the kit reports it back as 92 / 127.
    EXPECT_FLOAT_EQ(struck[2], 92.0f / 127.0f);
    for (int k : { 0, 1, 3, 4, 5 })
        EXPECT_EQ(struck[static_cast<size_t>(k)], 0.0f) << k;
}

TEST_F(EditorBehaviour, FreshEditorFillsTwoPadThumbnailsPerTick)
{
    // Construction marks all six previews; the scan starts at instrument 0.
    tick();
    // Two renders per tick: the first fills instruments 0 and 1, and three ticks cover all six.
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 0, 1 }));
    // The kick is selected, so its render also fills the wave view, whose thumbnail holds 400
    // points against 90 on a pad.
    EXPECT_EQ(probe->waveView().thumb.lo.size(), 400u); // the kick is selected
    EXPECT_EQ(probe->pad(0).thumb.lo.size(), 90u);
    tick();
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 0, 1, 2, 3 }));
    tick();
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 0, 1, 2, 3, 4, 5 }));
    for (const auto& dirty : proc.previewDirty)
        EXPECT_FALSE(dirty.load());
    EXPECT_GT(probe->pad(0).thumb.seconds, 0.0f);
}

TEST_F(EditorBehaviour, ThreeDirtyPreviewsAreRenderedOverTwoTicks)
{
    settlePreviews();
    // The scan begins at instrument 1, so the dirty kick at 0 comes last in the round.
    probe->previewCursor() = 1;
    for (int k : { 0, 2, 4 })
        proc.previewDirty[static_cast<size_t>(k)].store(true);

    // Scanning 1, 2, 3, 4: two renders, then the tick stops.
    tick();
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 2, 4 }));
    // The second render, at 4, ends the first tick before the scan wraps round to 0, so the kick
    // stays dirty.
    EXPECT_TRUE(proc.previewDirty[0].load());
    // The cursor moves on from 1 to 2, not to the last instrument rendered.
    EXPECT_EQ(probe->previewCursor(), 2);
    EXPECT_TRUE(probe->waveView().thumb.empty()); // the kick has not been rendered yet

    // Scanning 2, 3, 4, 5, 0: the kick is picked up on this tick.
    tick();
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 0, 2, 4 }));
    EXPECT_FALSE(proc.previewDirty[0].load());
    EXPECT_EQ(probe->previewCursor(), 3);
    EXPECT_EQ(probe->waveView().thumb.lo.size(), 400u);
}

TEST_F(EditorBehaviour, KnobTurnRefreshesThatPreviewOnly)
{
    // Three ticks at two renders each clear all six initial previews before they are reset.
    tick(3);
    settlePreviews();
    // Only the tom's decay changes, so only instrument 3 is marked and re-rendered.
    proc.parameters.getParameter("tom_decay")->setValueNotifyingHost(0.9f);
    tick();
    EXPECT_EQ(padsWithThumbnails(), (std::set<int> { 3 }));
}

TEST_F(EditorBehaviour, NewHitDuringDecayKeepsTheLargerFlash)
{
    auto& pad = probe->pad(1);
    pad.flash = 0.7f;
    proc.hitFlash[1].store(0.5f);
    tick();
    // 0.7 decays to 0.7 × 0.82 = 0.574, larger than the new hit of 0.5, so the decayed value is
    // kept.
    EXPECT_NEAR(pad.flash, 0.574f, 1e-6f);
    EXPECT_EQ(proc.hitFlash[1].load(), 0.0f); // taken

    proc.hitFlash[1].store(0.9f);
    tick();
    // Now the new 0.9 beats the decayed 0.574 × 0.82 ≈ 0.471 and replaces it.
    EXPECT_NEAR(pad.flash, 0.9f, 1e-6f);
}

TEST_F(EditorBehaviour, FlashFadesOutWithinTwentyFourTicks)
{
    // A hit of 0.9 shows at once, decays by 0.82 per tick and is cut to 0 once
    // below 0.01, which is 23 ticks later; for 1.0 it is 24.
    struct Case
    {
        float velocity;
        int ticksVisible;
    };
    for (const auto c : { Case { 0.9f, 23 }, Case { 1.0f, 24 } })
    {
        auto& pad = probe->pad(4);
        pad.flash = 0.0f;
        proc.hitFlash[4].store(c.velocity);
        tick();
        EXPECT_FLOAT_EQ(pad.flash, c.velocity);
        // The first tick showed the hit; ticksVisible - 1 more ticks leave it above zero and the
        // next one cuts it to exactly 0.
        tick(c.ticksVisible - 1);
        EXPECT_GT(pad.flash, 0.0f) << c.velocity;
        tick();
        EXPECT_EQ(pad.flash, 0.0f) << c.velocity;
    }
}

TEST_F(EditorBehaviour, BlendChangeRecoloursPadsAndSoundKnobs)
{
    tick();
    proc.parameters.getParameter("kick_blend")->setValueNotifyingHost(1.0f);
    tick();
    EXPECT_FLOAT_EQ(probe->pad(0).blend, 1.0f);
    EXPECT_FLOAT_EQ(probe->waveView().blend, 1.0f);
    for (const auto& k : probe->instKnobs())
        EXPECT_EQ(k->slider.findColour(juce::Slider::rotarySliderFillColourId), kvui::kBrass);
    for (const auto& k : probe->channelKnobs())
        EXPECT_EQ(k->slider.findColour(juce::Slider::rotarySliderFillColourId), kvui::kInk.withAlpha(0.7f));
}

TEST_F(EditorBehaviour, PreviousAndNextWrapAround)
{
    const int n = proc.getNumPrograms();
    ASSERT_GT(n, 2);
    ASSERT_EQ(proc.getCurrentProgram(), 0);

    // Stepping back from the first program wraps to the last; the next step wraps forward to 0
    // again.
    probe->prev().onClick();
    EXPECT_EQ(proc.getCurrentProgram(), n - 1);
    probe->next().onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    probe->next().onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 1);
    probe->prev().onClick();
    EXPECT_EQ(proc.getCurrentProgram(), 0);
}

TEST_F(EditorBehaviour, KitSelectorFollowsProgramChangesWithoutFiring)
{
    auto& box = probe->programBox();
    int fired = 0;
    // The editor's own handler is kept and called from the wrapper, so counting firings does not
    // change what a choice does.
    const auto chosen = box.onChange;
    box.onChange = [&] {
        ++fired;
        chosen();
    };

    proc.setCurrentProgram(4);
    EXPECT_EQ(box.getSelectedItemIndex(), 0); // not at once
    tick();
    EXPECT_EQ(box.getSelectedItemIndex(), 4);
    probe->next().onClick();
    tick();
    EXPECT_EQ(box.getSelectedItemIndex(), 5);
    // Any notification posted asynchronously is delivered here, so a count of 0 means the box
    // never fired for changes made outside it.
    drainMessageQueue();
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(proc.getCurrentProgram(), 5);

    // A choice made in the box itself does fire, and selects that kit.
    box.setSelectedItemIndex(2, juce::sendNotification);
    drainMessageQueue();
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(proc.getCurrentProgram(), 2);
}

TEST_F(EditorBehaviour, ChoosingTheCurrentKitChangesNothing)
{
    proc.setCurrentProgram(3);
    tick();
    proc.parameters.getParameter("snare_tune")->setValueNotifyingHost(0.9f);
    // Taken after the snare edit, so reloading kit 3 would discard that edit and fail the
    // comparison.
    const auto before = proc.currentKitParams();

    probe->programBox().onChange(); // the box still shows kit 3
    EXPECT_EQ(proc.currentKitParams(), before);
}

TEST_F(EditorBehaviour, RandomizeKitChangesAllSixAndPlaysNone)
{
    const auto before = proc.currentKitParams();
    probe->randomizeKit().onClick();

    EXPECT_EQ(changedInstruments(before), (std::set<int> { 0, 1, 2, 3, 4, 5 }));
    EXPECT_EQ(probe->status(), "New kit generated");
    // Randomizing the kit auditions nothing: the next block is zero for every instrument.
    for (float v : playBlock())
        EXPECT_EQ(v, 0.0f);
}

// Play, Generate and Mutate act on the selected instrument only.
struct SoundActionCase
{
    const char* name;
    // Probe accessor for the button to click, called through the probe inside the test.
    juce::TextButton& (EditorProbe::*button)();
    bool changesSound;
};

// Lets gtest print a case by its name rather than its raw bytes.
void PrintTo(const SoundActionCase& c, std::ostream* os) { *os << c.name; }

class SoundActions : public EditorBehaviour, public testing::WithParamInterface<SoundActionCase> {};

TEST_P(SoundActions, ActOnTheSelectedInstrumentAndPlayIt)
{
    // The tom, instrument 3, is selected so the test can check that no other instrument is
    // touched.
    editor->select(3);
    const auto statusBefore = probe->status();
    const auto before = proc.currentKitParams();

    ((*probe).*(GetParam().button))().onClick();

    EXPECT_EQ(changedInstruments(before), GetParam().changesSound ? std::set<int> { 3 } : std::set<int> {});
    const auto struck = playBlock();
    // Every button auditions the selected instrument at velocity 0.9 (byte 114) while the other
    // five stay silent, and the status line is left as it was.
    for (size_t k = 0; k < 6; ++k)
        EXPECT_FLOAT_EQ(struck[k], k == 3 ? 114.0f / 127.0f : 0.0f) << k; // 0.9 -> byte 114
    EXPECT_EQ(probe->status(), statusBefore);
}

// Each case's name becomes the test name suffix, so names must stay valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Buttons, SoundActions,
                         testing::Values(SoundActionCase { "Play", &EditorProbe::play, false },
                                         SoundActionCase { "Generate", &EditorProbe::generate, true },
                                         SoundActionCase { "Mutate", &EditorProbe::mutate, true }),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
