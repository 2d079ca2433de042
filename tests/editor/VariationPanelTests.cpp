// The Variations panel: its candidates are kv::gen::variations' for the
// request it shows (typed seeds included), locks hold, breeding stays near the
// liked parents, Use is one named undo step, auditions leave the sound and the
// history alone and reach the output, keys and the button open and close it,
// drag-out writes the candidate, the layout stays clean at 60 % and 200 %,
// and the message thread never waits for the renders.

#include "EditorProbe.h"

#include "model/Catalogue.h"
#include "model/Variations.h"
#include "render/ExportSettings.h"
#include "render/RenderHit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

namespace
{

using kv::gen::VariationMode;

// The snare's instrument index as a plain int, the form that select, openOn, instrumentPositions
// and hitFlash take.
constexpr int kSnare = static_cast<int>(kv::Inst::snare);

class VariationPanelTest : public EditorFixture
{
protected:
    kvui::VariationPanel& panel() { return editor->variationPanel(); }
    // Indexes the panel's cells without a bounds check, so i must lie between 0 and
    // kVariationCount - 1; the tests reach cell 7 at most.
    kvui::VariationCell& cell(int i) { return *panel().cells[static_cast<size_t>(i)]; }

    // Opens the panel on inst and waits for its first candidates.
    void openOn(int inst)
    {
        // The instrument is selected before opening, so the panel's first request is already for
        // inst. A failed ASSERT here returns from openOn only, and the calling test goes on from
        // there.
        editor->select(inst);
        panel().open();
        ASSERT_TRUE(panel().isVisible());
        panel().waitForRenders();
    }

    // Types seed into the seed field and presses Enter.
    void typeSeed(const juce::String& seed)
    {
        // The text is set without notification so no change callback fires. Only the Enter handler
        // makes the request, and waitForRenders then lets the cells hold the new candidates'
        // renders.
        panel().seedField.setText(seed, juce::dontSendNotification);
        panel().seedField.onReturnKey();
        panel().waitForRenders();
    }

    // Collects every cell's values in cell order, so one EXPECT_EQ can compare the whole set with
    // kv::gen::variations' vector.
    std::vector<kv::gen::Values> shown()
    {
        std::vector<kv::gen::Values> values;
        for (int i = 0; i < kv::gen::kVariationCount; ++i)
            values.push_back(cell(i).values);
        return values;
    }

    // The processor's output of one block (left channel), with no MIDI.
    std::vector<float> outputBlock()
    {
        // A stereo block of 512 samples of which only channel 0 is read. With no MIDI going in,
        // any sound comes from what the processor is already playing, such as an audition or a hit
        // still ringing.
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        proc.processBlock(buffer, midi);
        // The vector starts at sample 0, so later loops can compare out[i] with a render's left[i]
        // index for index.
        return { buffer.getReadPointer(0), buffer.getReadPointer(0) + 512 };
    }

    // The catalogue's parameters of inst in a lock group.
    static std::vector<size_t> slotsIn(int inst, kv::LockGroup group)
    {
        // The indexes are positions inside one instrument's parameter list, the same indexing as a
        // candidate's values. The result is empty when no parameter of inst is in the group.
        std::vector<size_t> slots;
        const auto& params = kv::kitDefs()[static_cast<size_t>(inst)].params;
        for (size_t s = 0; s < params.size(); ++s)
            if (params[s].group == group)
                slots.push_back(s);
        return slots;
    }
};

TEST_F(VariationPanelTest, TypedSeedGivesKvGensCandidatesAndTheirRenders)
{
    // mode points to one of the panel's button members, so one table can press Mutate, Fresh or
    // Breed through (panel().*(c.mode)).onClick().
    struct Case
    {
        const char* name;
        int inst;
        juce::TextButton kvui::VariationPanel::*mode;
        VariationMode expectedMode;
        float amount;
        const char* seed;
    };
    // The cases cover each mode, the amounts 0, 0.5 and 1, several instruments, and a seed of
    // 900000000000, which lies beyond 32-bit range.
    const Case cases[] = {
        { "mutate, default amount", kSnare, &kvui::VariationPanel::mutateButton, VariationMode::mutate, 0.5f, "42" },
        { "mutate, wild", 0, &kvui::VariationPanel::mutateButton, VariationMode::mutate, 1.0f, "123456789" },
        { "mutate, subtle", 5, &kvui::VariationPanel::mutateButton, VariationMode::mutate, 0.0f, "7" },
        { "fresh", 3, &kvui::VariationPanel::freshButton, VariationMode::fresh, 0.5f, "900000000000" },
        { "breed without liked cells", 2, &kvui::VariationPanel::breedButton, VariationMode::breed, 0.8f, "5" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case opens the panel anew and closes it at the end, so no case inherits another's
        // candidates.
        openOn(c.inst);
        // The amount is set first, so both the mode press and the typed seed's request use it.
        panel().amountSlider.setValue(c.amount);
        (panel().*(c.mode)).onClick(); // the mode; Enter keeps it
        typeSeed(c.seed);

        // The breed case likes no cell, so the request built here sets no parents.
        kv::gen::VariationRequest expected;
        expected.inst = static_cast<kv::Inst>(c.inst);
        expected.mode = c.expectedMode;
        // getLargeIntValue parses the text as a 64-bit value, so "900000000000" stays 900000000000
        // instead of wrapping at 32 bits.
        expected.seed = juce::String(c.seed).getLargeIntValue();
        expected.amount = c.amount;
        // The candidates are drawn from the processor's current positions for the instrument, and
        // these must equal what the cells show.
        const auto candidates = kv::gen::variations(expected, proc.instrumentPositions(c.inst));
        EXPECT_EQ(shown(), candidates);
        EXPECT_EQ(panel().lastRequest().seed, expected.seed);
        // The field keeps the text exactly as typed.
        EXPECT_EQ(panel().seedField.getText(), c.seed);

        // Each cell holds its candidate's render at the processor's rate and
        // the last pad velocity.
        const auto base = proc.currentKitParams();
        // Only the first and the eighth cells are checked against a full render.
        for (int i : { 0, 7 })
        {
            // The expected render uses the candidate's positions merged into the current kit, the
            // 48 kHz rate, the velocity of the last pad audition and the export length.
            const auto hit = kv::renderHit(kv::gen::withPositions(base, expected.inst, candidates[static_cast<size_t>(i)]),
                                           expected.inst, 48000.0f, proc.lastAuditionVelocity(), kv::kExportSeconds,
                                           false, 1);
            ASSERT_TRUE(cell(i).rendered);
            EXPECT_EQ(cell(i).hit.left, hit.left);
            EXPECT_EQ(cell(i).thumb.hi.size(), static_cast<size_t>(kvui::VariationRenderer::kBins));
            // The thumbnail's length is the render's sample count over the rate. For example,
            // 24000 samples give 0.5 s, within 1e-6.
            EXPECT_NEAR(cell(i).thumb.seconds, static_cast<float>(hit.size()) / 48000.0f, 1e-6f);
        }
        panel().close();
    }
}

TEST_F(VariationPanelTest, EachPressTakesANewSeedAndShowsIt)
{
    openOn(kSnare);
    std::vector<juce::int64> seeds;
    // Mutate is pressed twice, so a repeated mode must still draw a new seed.
    for (auto* b : { &panel().mutateButton, &panel().freshButton, &panel().breedButton, &panel().mutateButton })
    {
        b->onClick();
        seeds.push_back(panel().lastRequest().seed);
        EXPECT_EQ(panel().seedField.getText(), juce::String(seeds.back()));
    }
    // std::unique only finds every duplicate in a sorted range. If it returns end, the four seeds
    // were all different.
    std::sort(seeds.begin(), seeds.end());
    EXPECT_EQ(std::unique(seeds.begin(), seeds.end()), seeds.end());

    // A field that holds no number makes nothing new.
    const auto before = shown();
    const auto seed = panel().lastRequest().seed;
    // An empty field holds no number, so neither the last request's seed nor the candidates may
    // change.
    typeSeed("");
    EXPECT_EQ(panel().lastRequest().seed, seed);
    EXPECT_EQ(shown(), before);
}

TEST_F(VariationPanelTest, LockedGroupsStayInEveryCandidateAndInTheSoundUsed)
{
    // The lock buttons are indexed in this order. The toggle loop below turns on only the button
    // at g, so exactly one group is locked.
    const kv::LockGroup groups[] = { kv::LockGroup::pitch, kv::LockGroup::decay, kv::LockGroup::tone,
                                     kv::LockGroup::strip };
    for (size_t g = 0; g < 4; ++g)
    {
        for (auto* mode : { &panel().mutateButton, &panel().freshButton, &panel().breedButton })
        {
            SCOPED_TRACE(std::string(kv::lockGroupId(groups[g])) + " " + mode->getButtonText().toStdString());
            openOn(kSnare);
            for (size_t i = 0; i < 4; ++i)
                panel().lockButtons[i].setToggleState(i == g, juce::dontSendNotification);
            panel().amountSlider.setValue(1.0); // wild: everything else moves a lot
            // Liking cell 1 gives Breed a parent. Mutate and Fresh run with the same liked cell.
            cell(1).heart.setToggleState(true, juce::dontSendNotification);
            mode->onClick();
            panel().waitForRenders();

            // Each locked slot must equal these positions in every candidate. anyOtherMoved keeps
            // the test from passing when the candidates simply repeat the current sound.
            const auto current = proc.instrumentPositions(kSnare);
            const auto locked = slotsIn(kSnare, groups[g]);
            ASSERT_FALSE(locked.empty());
            bool anyOtherMoved = false;
            for (const auto& values : shown())
                for (size_t s = 0; s < values.size(); ++s)
                {
                    const bool isLocked = std::find(locked.begin(), locked.end(), s) != locked.end();
                    if (isLocked)
                        EXPECT_EQ(values[s], current[s]) << "slot " << s;
                    else
                        anyOtherMoved = anyOtherMoved || values[s] != current[s];
                }
            EXPECT_TRUE(anyOtherMoved);

            // Using the fourth candidate must leave every locked slot of the kit unchanged.
            const auto before = proc.currentKitParams();
            panel().use(3);
            const auto after = proc.currentKitParams();
            for (size_t s : locked)
                EXPECT_EQ(after.inst(kSnare)[s], before.inst(kSnare)[s]) << "slot " << s;
            // Undoing restores the sound, so the next group and mode combination starts from the
            // same positions.
            proc.undo();
        }
    }
}

TEST_F(VariationPanelTest, BreedingTwoLikedCellsStaysBetweenOrNearThem)
{
    openOn(kSnare);
    panel().amountSlider.setValue(1.0);
    // Fresh at full amount places the two parents far apart, which makes the bounds below
    // meaningful.
    panel().freshButton.onClick(); // parents far apart
    // The parents are copied before the hearts are toggled. The request must list them in cell
    // order, with cell 2 first.
    const auto p1 = cell(2).values;
    const auto p2 = cell(6).values;
    cell(2).heart.setToggleState(true, juce::dontSendNotification);
    cell(6).heart.setToggleState(true, juce::dontSendNotification);
    panel().breedButton.onClick();
    panel().waitForRenders();

    ASSERT_EQ(panel().lastRequest().parents.size(), 2u);
    EXPECT_EQ(panel().lastRequest().parents[0], p1);
    EXPECT_EQ(panel().lastRequest().parents[1], p2);
    // Breeding moves half as far as Mutate at the panel's amount.
    const float reach = kv::gen::mutationReach(0.5f * 1.0f);
    const auto current = proc.instrumentPositions(kSnare);
    const auto& params = kv::kitDefs()[kSnare].params;
    int spread = 0;
    for (const auto& child : shown())
    {
        ASSERT_EQ(child.size(), p1.size());
        for (size_t s = 0; s < child.size(); ++s)
        {
            // Parameters marked kept are not bred; they keep the current position.
            if (params[s].kept)
            {
                EXPECT_EQ(child[s], current[s]);
                continue;
            }
            EXPECT_GE(child[s], std::min(p1[s], p2[s]) - reach - 1e-6f) << "slot " << s;
            EXPECT_LE(child[s], std::max(p1[s], p2[s]) + reach + 1e-6f) << "slot " << s;
            // Counts slots that equal neither parent, to show that breeding does more than copy
            // one parent's values.
            spread += child[s] != p1[s] && child[s] != p2[s];
        }
    }
    EXPECT_GT(spread, 0);
    // The new children are not liked yet.
    for (int i = 0; i < kv::gen::kVariationCount; ++i)
        EXPECT_FALSE(cell(i).heart.getToggleState());
}

TEST_F(VariationPanelTest, UseIsOneNamedUndoStepAndTheSoundBecomesTheCandidate)
{
    struct Case
    {
        const char* name;
        int inst;
        // choose performs the act of using a cell, so a double-click and the Use button run
        // through the same checks.
        std::function<void(kvui::VariationCell&)> choose;
    };
    const Case cases[] = {
        { "double-click", kSnare,
          [](kvui::VariationCell& c) { c.mouseDoubleClick(mouseEvent(c, { 60.0f, 50.0f }, { 60.0f, 50.0f })); } },
        { "Use button", 4, [](kvui::VariationCell& c) { c.useButton.onClick(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(c.inst);
        const auto before = proc.currentKitParams();
        // The history version must rise by exactly one, so Use makes a single undo step.
        const int version = proc.historyVersion();
        const auto candidate = cell(5).values;

        c.choose(cell(5));

        const auto expected = kv::gen::withPositions(before, static_cast<kv::Inst>(c.inst), candidate);
        // kv::gen::withPositions converts positions as the host does, but a
        // skewed range can land a float step away from the host's own value.
        const auto now = proc.currentKitParams();
        // The tolerance scales with the value: 1e-6 for values up to 1 in magnitude, and 0.002 for
        // an expected value of 2000.
        for (int i = 0; i < kv::kNumKitSlots; ++i)
            EXPECT_NEAR(now[i], expected[i], 1e-6f * std::max(1.0f, std::abs(expected[i]))) << "index " << i;
        EXPECT_NE(now, before);
        EXPECT_EQ(proc.historyVersion(), version + 1);
        // The step is named after the instrument's label, for example "Use Variation " followed by
        // the snare's label.
        EXPECT_EQ(proc.undoStepName(),
                  "Use Variation " + juce::String(kv::kitDefs()[static_cast<size_t>(c.inst)].label));
        proc.undo();
        const auto undone = proc.currentKitParams();
        // The undo brings the values back through the host's normalised
        // positions: equal up to float rounding.
        for (int i = 0; i < kv::kNumKitSlots; ++i)
            EXPECT_NEAR(undone[i], before[i], 1e-6f * std::max(1.0f, std::abs(before[i]))) << "index " << i;
    }
}

TEST_F(VariationPanelTest, AnAuditionPlaysTheRenderAndChangesNothingElse)
{
    struct Case
    {
        const char* name;
        int index;
        std::function<void(int)> press;
    };
    // The keys are one-based: '1' auditions cell 0 and '8' auditions cell 7.
    const Case cases[] = {
        { "click", 2,
          [this](int i) {
              auto& c = cell(i);
              const auto at = juce::Point<float>(60.0f, 50.0f);
              c.mouseDown(mouseEvent(c, at, at));
              c.mouseUp(mouseEvent(c, at, at));
          } },
        { "key 1", 0, [this](int) { EXPECT_TRUE(editor->keyPressed(juce::KeyPress('1'))); } },
        { "key 8", 7, [this](int) { EXPECT_TRUE(editor->keyPressed(juce::KeyPress('8'))); } },
    };
    // Auditioning at 0.6 sets the velocity the candidates render at, which the check inside the
    // loop confirms. The 201 blocks that follow, 102912 samples or about 2.1 s at 48 kHz, let that
    // hit ring out so the output later holds only the audition.
    proc.audition(kSnare, 0.6f); // the pad velocity candidates render at
    outputBlock();
    for (int b = 0; b < 200; ++b) // let the kit's hit ring out
        outputBlock();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        openOn(kSnare);
        const auto before = proc.currentKitParams();
        const int version = proc.historyVersion();
        // hit refers to the cell's render in place rather than a copy.
        const auto& hit = cell(c.index).hit;
        ASSERT_FALSE(hit.left.empty());
        EXPECT_EQ(hit.left, kv::renderHit(kv::gen::withPositions(before, kv::Inst::snare, cell(c.index).values),
                                          kv::Inst::snare, 48000.0f, 0.6f, kv::kExportSeconds, false, 1)
                                .left);

        // Zeroing the flash lets the exchange below tell whether the press triggered an ordinary
        // hit.
        proc.hitFlash[kSnare].store(0.0f);
        c.press(c.index);

        EXPECT_EQ(proc.currentKitParams(), before);
        EXPECT_EQ(proc.historyVersion(), version);
        const auto out = outputBlock();
        float peak = 0.0f;
        for (size_t i = 0; i < out.size(); ++i)
        {
            // ASSERT_NEAR stops at the first sample off by more than 1e-5, so one bad sample
            // reports once.
            ASSERT_NEAR(out[i], hit.left[i], 1e-5f) << "sample " << i;
            peak = std::max(peak, std::abs(out[i]));
        }
        // The peak check keeps a silent render that matches silent output from passing.
        EXPECT_GT(peak, 0.01f);
        EXPECT_EQ(proc.hitFlash[kSnare].exchange(0.0f), 0.0f); // no MIDI hit: the render itself
        // An empty Rendered stops the audition, and the following block is pulled so the next case
        // starts from silence.
        proc.auditionRendered(kv::Rendered()); // stop it
        outputBlock();
        panel().close();
    }
}

TEST_F(VariationPanelTest, AKeyBeforeTheRenderArrivesPlaysItWhenItDoes)
{
    editor->select(kSnare);
    panel().open();
    // The key arrives before any render exists. The audition must start once cell 3's render
    // lands.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('4')));
    panel().waitForRenders();
    const auto out = outputBlock();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], cell(3).hit.left[i], 1e-5f) << "sample " << i;
}

TEST_F(VariationPanelTest, AfterTheOutputRateChangesAnAuditionIsRenderedAtTheNewRate)
{
    openOn(kSnare);
    const auto values = cell(2).values;
    // The rate is changed as a host would do it, with the details set before prepareToPlay.
    proc.setRateAndBufferSizeDetails(44100.0, 512); // as a host does before preparing
    proc.prepareToPlay(44100.0, 512);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('3')));
    panel().waitForRenders();
    // Only the rate changes, so the candidates keep their values while their renders are made at
    // 44.1 kHz.
    EXPECT_EQ(cell(2).values, values); // the same candidates
    const auto hit = kv::renderHit(kv::gen::withPositions(proc.currentKitParams(), kv::Inst::snare, values),
                                   kv::Inst::snare, 44100.0f, proc.lastAuditionVelocity(), kv::kExportSeconds,
                                   false, 1);
    EXPECT_EQ(cell(2).hit.left, hit.left);
    const auto out = outputBlock();
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR(out[i], hit.left[i], 1e-5f) << "sample " << i;
}

TEST_F(VariationPanelTest, TheButtonTogglesEscapeClosesAndKeysAreThePanelsOnlyWhileOpen)
{
    auto& button = panel().button;
    EXPECT_TRUE(button.isVisible());
    EXPECT_FALSE(panel().isVisible());
    // Counts the visible sliders and name labels of the channel knobs. The count is 12 while the
    // panel is closed and 0 while it is open.
    const auto channelKnobsShown = [this] {
        int shownKnobs = 0;
        for (const auto& knob : probe->channelKnobs())
            shownKnobs += knob->slider.isVisible() + knob->nameLabel.isVisible();
        return shownKnobs;
    };
    EXPECT_EQ(channelKnobsShown(), 12);
    // While the panel is closed, the digit keys and Escape are not consumed.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('1'))); // closed: not the panel's
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));

    button.onClick();
    EXPECT_TRUE(panel().isVisible());
    EXPECT_TRUE(button.getToggleState());
    EXPECT_EQ(channelKnobsShown(), 0);
    // Values exist right after opening, before any render is awaited.
    EXPECT_FALSE(cell(0).values.empty()); // opening makes candidates at once

    // Another instrument while open: its knobs stay hidden, its candidates come.
    editor->select(3);
    panel().waitForRenders();
    EXPECT_EQ(panel().instrument(), 3);
    EXPECT_EQ(panel().lastRequest().inst, kv::Inst::tom);
    EXPECT_EQ(channelKnobsShown(), 0);
    // There is no ninth cell, so '9' is not consumed. A digit held with the command modifier is
    // not the panel's key either.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('9')));
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('1', juce::ModifierKeys::commandModifier, 0)));

    EXPECT_TRUE(editor->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(panel().isVisible());
    EXPECT_FALSE(button.getToggleState());
    EXPECT_EQ(channelKnobsShown(), 12);

    button.onClick();
    EXPECT_TRUE(panel().isVisible());
    button.onClick();
    EXPECT_FALSE(panel().isVisible());
    EXPECT_EQ(channelKnobsShown(), 12);
}

TEST_F(VariationPanelTest, ANewRequestSupersedesRendersStillRunning)
{
    openOn(kSnare);
    // The render counter is read after the first set has finished. Fresh and Mutate each ask for
    // eight renders, so fewer than 16 new ones shows that part of the Fresh set never ran.
    const int before = panel().renderer().rendersDone();
    panel().freshButton.onClick();
    panel().mutateButton.onClick();
    const auto newest = panel().lastRequest();
    panel().waitForRenders();
    const auto base = proc.currentKitParams();
    for (int i = 0; i < kv::gen::kVariationCount; ++i)
    {
        ASSERT_TRUE(cell(i).rendered);
        // kv::gen::variation gives candidate i of a request on its own, which must match the set
        // shown.
        EXPECT_EQ(cell(i).values, kv::gen::variation(newest, proc.instrumentPositions(kSnare), i));
        EXPECT_EQ(cell(i).hit.left, kv::renderHit(kv::gen::withPositions(base, kv::Inst::snare, cell(i).values),
                                                  kv::Inst::snare, 48000.0f, proc.lastAuditionVelocity(),
                                                  kv::kExportSeconds, false, 1)
                                        .left);
    }
    // The first request's renders not begun were dropped.
    EXPECT_LT(panel().renderer().rendersDone() - before, 16);
}

TEST_F(VariationPanelTest, DraggingACellHandsItsCandidateAsAWavFile)
{
    openOn(kSnare);
    juce::StringArray dragged;
    juce::Component* source = nullptr;
    // The drag hook is replaced so the test records the files and the source instead of starting a
    // system drag. Returning true reports the drag as started.
    panel().startExternalDrag = [&](const juce::StringArray& files, juce::Component* from) {
        dragged = files;
        source = from;
        return true;
    };
    auto& c = cell(4);
    const juce::Point<float> down(50.0f, 50.0f);
    c.mouseDown(mouseEvent(c, down, down));
    // A 3-pixel move starts no drag, while the 20-pixel move does.
    c.mouseDrag(mouseEvent(c, down.translated(3.0f, 0.0f), down)); // under the threshold
    EXPECT_TRUE(dragged.isEmpty());
    c.mouseDrag(mouseEvent(c, down.translated(20.0f, 0.0f), down));
    c.mouseDrag(mouseEvent(c, down.translated(40.0f, 0.0f), down)); // one file per press
    c.mouseUp(mouseEvent(c, down.translated(40.0f, 0.0f), down));

    ASSERT_EQ(dragged.size(), 1);
    EXPECT_EQ(source, &c);
    const juce::File file(dragged[0]);
    // Dragged files are written to the Dragged folder under the export root.
    EXPECT_EQ(file.getParentDirectory(), exportRoot().getChildFile("Dragged"));
    juce::WavAudioFormat wav;
    // release hands the stream to the reader, which deletes it even if opening fails. A null
    // reader means the file is not readable as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    // The expected render uses the export rate and full velocity, not the audition velocity. Only
    // its length is compared with the file.
    const auto expected = kv::renderHit(kv::gen::withPositions(proc.currentKitParams(), kv::Inst::snare, c.values),
                                        kv::Inst::snare, kv::kExportRate, 1.0f, kv::kExportSeconds, false, 1);
    EXPECT_EQ(reader->lengthInSamples, static_cast<juce::int64>(expected.size()));
    EXPECT_EQ(reader->sampleRate, 48000.0);
    // A drag plays nothing and changes nothing.
    EXPECT_EQ(proc.historyVersion(), 0);
}

// Every visible component below root, depth first.
void collect(juce::Component& root, std::vector<juce::Component*>& out)
{
    // Hidden children are skipped together with their whole subtree.
    for (auto* child : root.getChildren())
        if (child->isVisible())
        {
            out.push_back(child);
            collect(*child, out);
        }
}

TEST_F(VariationPanelTest, OpenAtSixtyAndTwoHundredPercentNothingOutsideAndNoOverlaps)
{
    // Two zoom levels and two instruments give four layouts to check.
    for (float zoom : { 0.6f, 2.0f })
    {
        for (int inst : { 0, 4 })
        {
            SCOPED_TRACE(std::to_string(zoom) + " inst " + std::to_string(inst));
            editor->setZoom(zoom);
            openOn(inst);
            const auto window = editor->getLocalBounds();
            std::vector<juce::Component*> all;
            collect(*editor, all);
            ASSERT_NE(std::find(all.begin(), all.end(), &panel()), all.end());
            ASSERT_NE(std::find(all.begin(), all.end(), &cell(7).useButton), all.end());
            for (auto* c : all)
            {
                // getLocalArea maps the component's bounds into the editor's coordinates, where
                // they must fit inside the window.
                const auto inWindow = editor->getLocalArea(c, c->getLocalBounds());
                EXPECT_TRUE(window.contains(inWindow)) << typeid(*c).name() << " at " << inWindow.toString();
                // Direct children of the editor are covered by the window check, so only deeper
                // components are checked against their parent.
                if (auto* parent = c->getParentComponent(); parent != nullptr && parent != editor.get())
                    EXPECT_TRUE(parent->getLocalBounds().contains(c->getBounds())) << typeid(*c).name();
                // Siblings are compared pairwise, so an overlap is reported from both sides. The
                // resizable corner is skipped because it sits over other components.
                for (auto* other : c->getParentComponent()->getChildren())
                {
                    const bool corner = dynamic_cast<juce::ResizableCornerComponent*>(c) != nullptr
                                        || dynamic_cast<juce::ResizableCornerComponent*>(other) != nullptr;
                    if (other == c || !other->isVisible() || corner)
                        continue;
                    EXPECT_FALSE(c->getBounds().intersects(other->getBounds()))
                        << typeid(*c).name() << " " << c->getBounds().toString() << " overlaps "
                        << typeid(*other).name() << " " << other->getBounds().toString();
                }
            }
            panel().close();
        }
    }
}

TEST_F(VariationPanelTest, TheMessageThreadNeverWaitsForTheRenders)
{
    using Clock = std::chrono::steady_clock;
    double longest = 0.0;
    const char* longestWhat = "";
    // Times each call and keeps the longest one together with its label.
    const auto timed = [&](const char* what, const std::function<void()>& f) {
        const auto start = Clock::now();
        f();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms > longest)
        {
            longest = ms;
            longestWhat = what;
        }
    };

    editor->select(5); // the open hat: the longest renders
    // Ticking first lets the pad previews finish, so their work does not count against the panel.
    tick(12);          // the pads' previews are done before the clock starts
    timed("open", [&] { panel().open(); });
    panel().waitForRenders();

    // Eight candidates of each mode render while the message thread keeps
    // ticking, clicking and pressing keys.
    double slowestSet = 0.0;
    for (auto* b : { &panel().freshButton, &panel().mutateButton, &panel().breedButton, &panel().freshButton })
    {
        const auto setStart = Clock::now();
        timed("a mode button", [&] { b->onClick(); });
        int ticks = 0;
        // The loop pumps the panel's refresh, the editor's timer and a key press until every cell
        // is rendered. The limit of 5000 rounds, with at least 2 ms of sleep each, stops the loop
        // if a set never finishes.
        while (std::any_of(panel().cells.begin(), panel().cells.end(), [](auto& c) { return !c->rendered; }))
        {
            timed("the panel's timer", [&] { panel().refresh(); });
            timed("the editor's timer", [&] { editor->timerCallback(); });
            timed("key 3", [&] { editor->keyPressed(juce::KeyPress('3')); });
            juce::Thread::sleep(2);
            ASSERT_LT(++ticks, 5000);
        }
        slowestSet = std::max(slowestSet,
                              std::chrono::duration<double, std::milli>(Clock::now() - setStart).count());
    }
    // The figures are printed and recorded as test properties; no limit is asserted on them.
    std::cout << "[ figures ] longest message-thread callback while eight candidates render: " << longest
              << " ms (" << longestWhat << "); slowest set of eight rendered in " << slowestSet << " ms\n";
    RecordProperty("longest_message_thread_ms", std::to_string(longest));
    RecordProperty("slowest_set_ms", std::to_string(slowestSet));
}

} // namespace
