// Matching a sample from the editor: drops on a pad and on the waveform
// view, the pad's menu, the job's end as one undo step, Cancel with Keep Best
// and Discard, refused files, the best sound so far on the pad, the target's
// outline in the waveform view, and a match that outlives its editor.

#include "EditorProbe.h"

#include "editor/MatchController.h"
#include "editor/Pad.h"
#include "match/Match.h"
#include "model/Presets.h"
#include "model/Variations.h"
#include "render/RenderHit.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

class EditorMatch : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        // A small, exact budget: the same few renders on every machine.
        matcher().maxEvaluations = 40;
    }

    kvui::MatchController& matcher() { return editor->matching(); }

    // A kick of another kit than the processor's, as a 24-bit mono WAV.
    juce::File kickFile(const juce::String& name = "kick.wav")
    {
        const auto& kit = kv::kitPresets()[3];
        const auto hit = kv::renderHit(kv::presetParams(kit), kv::Inst::kick, 48000.0f, 1.0f, 2.0f, false, 7);
        const auto file = tempDir.getChildFile(name);
        juce::AudioBuffer<float> buffer(1, static_cast<int>(hit.size()));
        for (size_t i = 0; i < hit.size(); ++i)
            buffer.setSample(0, static_cast<int>(i), 0.5f * (hit.left[i] + hit.right[i]));
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
        EXPECT_NE(writer, nullptr);
        if (writer != nullptr)
            EXPECT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
        return file;
    }

    // Waits for the queue, delivers the job's end and lets editor and controller show it.
    void finishMatch()
    {
        proc.jobQueue().waitUntilIdle();
        drainMessageQueue();
        matcher().refresh();
        probe->refreshJobStatus();
    }

    // Waits (at most 60 s) until the running match has compared its first candidates.
    bool waitForBest()
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < until)
        {
            if (auto run = matcher().run; run != nullptr && run->progress().hasBest)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Waits (at most limit) until no job runs or waits.
    bool queueEndsWithin(std::chrono::seconds limit)
    {
        const auto until = Clock::now() + limit;
        while (proc.jobQueue().busy() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !proc.jobQueue().busy();
    }

    // The instrument's searched values in plain units.
    static std::vector<float> searched(const kv::KitParams& p, kv::Inst inst)
    {
        std::vector<float> v;
        for (int slot : kvmatch::searchedSlots(inst))
            v.push_back(p[kv::instIndex(inst) * kv::kSlotsPerInst + slot]);
        return v;
    }

    static void expectSameSound(const kv::KitParams& a, const kv::KitParams& b)
    {
        for (int i = 0; i < kv::kNumKitSlots; ++i)
            ASSERT_EQ(a[i], b[i]) << "slot " << i;
    }

    // The instrument's values are the result's, as the host can hold them.
    void expectInstrumentIs(const kv::KitParams& wanted, kv::Inst inst)
    {
        const auto now = proc.currentKitParams();
        const auto a = searched(now, inst);
        const auto b = searched(wanted, inst);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(a[i], b[i], 1e-4f * std::max(1.0f, std::abs(b[i]))) << "searched slot " << i;
    }

    // Starts a match of the kick with no budget (the time limit only) and
    // waits until it has a best sound.
    void startLongMatch()
    {
        matcher().maxEvaluations = 0;
        probe->pad(0).filesDropped({ kickFile().getFullPathName() }, 10, 10);
        ASSERT_TRUE(waitForBest());
        // The status row shows the best distance so far with the share done.
        const auto until = Clock::now() + std::chrono::seconds(5);
        do
            probe->refreshJobStatus();
        while (!probe->jobText().contains("best distance") && Clock::now() < until);
        EXPECT_TRUE(probe->jobText().startsWith("Matching Kick, best distance 0.")) << probe->jobText();
        EXPECT_TRUE(probe->cancelJob().isVisible());
    }

    // Presses Cancel and waits for the search to stop; a generous bound, not a timing.
    void cancelAndWait()
    {
        probe->refreshJobStatus();
        ASSERT_TRUE(probe->cancelJob().isVisible());
        probe->cancelJob().onClick();
        EXPECT_TRUE(queueEndsWithin(std::chrono::seconds(10)));
        finishMatch();
    }
};

struct DropCase
{
    bool onPad;        // on a pad, or on the waveform view
    int target;        // the pad dropped on, or the instrument selected for the view
    int inst;          // what is matched
    const char* label;
};

TEST_F(EditorMatch, ADropStartsAJobForThePadsOrTheShownInstrument)
{
    for (const auto& c : { DropCase { true, 0, 0, "Kick" }, DropCase { true, 3, 3, "Tom" },
                           DropCase { false, 1, 1, "Snare" }, DropCase { false, 5, 5, "Open Hat" } })
    {
        SCOPED_TRACE((c.onPad ? "pad " : "view ") + juce::String(c.target));
        editor->select(c.onPad ? 2 : c.target); // the pad drop ignores the selection
        const auto file = kickFile("hit " + juce::String(c.target) + ".wav");
        {
            QueueGate gate(proc.jobQueue());
            if (c.onPad)
            {
                ASSERT_TRUE(probe->pad(c.target).isInterestedInFileDrag({ file.getFullPathName() }));
                probe->pad(c.target).filesDropped({ file.getFullPathName() }, 5, 5);
            }
            else
            {
                ASSERT_TRUE(probe->waveView().isInterestedInFileDrag({ file.getFullPathName() }));
                probe->waveView().filesDropped({ file.getFullPathName() }, 5, 5);
            }
            ASSERT_NE(matcher().run, nullptr);
            EXPECT_EQ(matcher().run->inst, c.inst);
            EXPECT_EQ(matcher().run->file, file);
            EXPECT_EQ(proc.jobQueue().status().waiting, 1); // a job, behind the one holding the queue
        }
        finishMatch();
        EXPECT_EQ(proc.undoStepName(), juce::String("Match ") + c.label);
        EXPECT_TRUE(probe->status().startsWith(juce::String(c.label) + " matched to " + file.getFileName()))
            << probe->status();
        proc.undo();
        EXPECT_FALSE(proc.canUndo());
    }
}

TEST_F(EditorMatch, AMatchCancelledBeforeItRanChangesNothingAndSaysSo)
{
    const auto before = proc.currentKitParams();
    {
        QueueGate gate(proc.jobQueue());
        probe->pad(2).filesDropped({ kickFile().getFullPathName() }, 5, 5);
        proc.jobQueue().cancelAll();
    }
    finishMatch();
    EXPECT_EQ(probe->status(), "Match cancelled: Clap");
    EXPECT_FALSE(matcher().keepButton.isVisible()); // nothing found, nothing to ask
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_FALSE(proc.canUndo());
}

TEST_F(EditorMatch, TheEndIsOneUndoStepAndTheSoundIsTheResult)
{
    const auto before = proc.currentKitParams();
    const int version = proc.historyVersion();
    probe->pad(0).filesDropped({ kickFile().getFullPathName() }, 10, 10);
    finishMatch();

    const auto run = matcher().run;
    ASSERT_NE(run, nullptr);
    ASSERT_TRUE(run->searched);
    EXPECT_EQ(run->result.evaluations, 40);
    EXPECT_EQ(proc.undoStepName(), "Match Kick");
    EXPECT_EQ(proc.historyVersion(), version + 1);
    expectInstrumentIs(run->result.params, kv::Inst::kick);
    EXPECT_NE(searched(proc.currentKitParams(), kv::Inst::kick), searched(before, kv::Inst::kick));
    EXPECT_EQ(probe->status(), "Kick matched to kick.wav: " + kvui::distancesText(run->result));
    EXPECT_TRUE(probe->status().contains("nearest factory")) << probe->status();

    // Every other instrument, the bus, and the kick's level, pan and room send are as they were.
    const auto after = proc.currentKitParams();
    const auto searchedSlots = kvmatch::searchedSlots(kv::Inst::kick);
    for (int i = 0; i < kv::kNumKitSlots; ++i)
    {
        const bool kickSearched = i < kv::kSlotsPerInst
                                  && std::find(searchedSlots.begin(), searchedSlots.end(), i) != searchedSlots.end();
        if (!kickSearched)
            EXPECT_EQ(after[i], before[i]) << "slot " << i;
    }

    // One undo brings everything back; the seed is fixed, so matching again finds the same sound.
    proc.undo();
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_FALSE(proc.canUndo());
    probe->pad(0).filesDropped({ kickFile().getFullPathName() }, 10, 10);
    finishMatch();
    ASSERT_NE(matcher().run, run);
    expectInstrumentIs(run->result.params, kv::Inst::kick);
}

struct CancelCase
{
    bool keep;
};

class EditorMatchCancel : public EditorMatch, public testing::WithParamInterface<CancelCase> {};

TEST_P(EditorMatchCancel, StopsPromptlyThenKeepsOrDiscardsTheBest)
{
    const bool keep = GetParam().keep;
    const auto before = proc.currentKitParams();
    const int version = proc.historyVersion();
    ASSERT_NO_FATAL_FAILURE(startLongMatch());
    ASSERT_NO_FATAL_FAILURE(cancelAndWait());

    const auto run = matcher().run;
    ASSERT_NE(run, nullptr);
    EXPECT_TRUE(run->result.cancelled);
    EXPECT_LT(run->result.seconds, 15.0); // stopped well before the 20 s limit
    EXPECT_EQ(run->stage, kvui::MatchRun::Stage::asking);
    EXPECT_TRUE(matcher().keepButton.isVisible());
    EXPECT_TRUE(matcher().discardButton.isVisible());
    EXPECT_TRUE(probe->status().startsWith("Match stopped at distance ")) << probe->status();
    // Nothing changes until the producer answers.
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_EQ(proc.historyVersion(), version);

    (keep ? matcher().keepButton : matcher().discardButton).onClick();
    probe->refreshJobStatus();
    EXPECT_FALSE(matcher().keepButton.isVisible());
    if (keep)
    {
        EXPECT_EQ(proc.historyVersion(), version + 1);
        EXPECT_EQ(proc.undoStepName(), "Match Kick");
        expectInstrumentIs(run->result.params, kv::Inst::kick);
        EXPECT_EQ(probe->status(), "Kept the best Kick: " + kvui::distancesText(run->result));
    }
    else
    {
        EXPECT_EQ(proc.historyVersion(), version);
        EXPECT_FALSE(proc.canUndo());
        expectSameSound(proc.currentKitParams(), before);
        EXPECT_EQ(probe->status(), "Kick unchanged; the match reached " + kvui::distancesText(run->result));
    }
    // A second answer changes nothing.
    matcher().keepButton.onClick();
    EXPECT_EQ(proc.historyVersion(), keep ? version + 1 : version);
}

INSTANTIATE_TEST_SUITE_P(Answers, EditorMatchCancel, testing::Values(CancelCase { true }, CancelCase { false }),
                         [](const auto& info) { return info.param.keep ? "Keep" : "Discard"; });

TEST_F(EditorMatch, AFileThatIsNoSampleEndsWithAClearStatusAndChangesNothing)
{
    const auto text = tempDir.getChildFile("kick.txt");
    ASSERT_TRUE(text.replaceWithText("not a sound at all\n"));
    const auto disguised = tempDir.getChildFile("notes.wav");
    ASSERT_TRUE(disguised.replaceWithText("RIFF but not really\n"));
    const auto folder = tempDir.getChildFile("Samples");
    ASSERT_TRUE(folder.createDirectory());

    struct Case
    {
        juce::File file;
        juce::String status;
    };
    for (const auto& c : { Case { text, "kick.txt is not an audio file" },
                           Case { disguised, "notes.wav is not an audio file" },
                           Case { folder, "Samples is a folder, not a file" },
                           Case { tempDir.getChildFile("gone.wav"), "gone.wav does not exist" } })
    {
        SCOPED_TRACE(c.file.getFullPathName());
        const auto before = proc.currentKitParams();
        const int version = proc.historyVersion();
        probe->pad(1).filesDropped({ c.file.getFullPathName() }, 10, 10);
        finishMatch();
        EXPECT_EQ(probe->status(), c.status);
        expectSameSound(proc.currentKitParams(), before);
        EXPECT_EQ(proc.historyVersion(), version);
        editor->select(1);
        matcher().refresh();
        EXPECT_FALSE(matcher().outlineShown());
        EXPECT_FALSE(matcher().keepButton.isVisible());
    }
}

TEST_F(EditorMatch, APadPressDuringTheMatchPlaysTheBestSoundSoFar)
{
    const auto before = proc.currentKitParams();
    const int version = proc.historyVersion();
    ASSERT_NO_FATAL_FAILURE(startLongMatch());

    const auto outputPeak = [this] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        proc.processBlock(buffer, midi);
        return buffer.getMagnitude(0, buffer.getNumSamples());
    };
    EXPECT_EQ(outputPeak(), 0.0f); // the kit is silent

    auto& kickPad = probe->pad(0);
    kickPad.mouseDown(mouseEvent(kickPad, { 90.0f, 100.0f }, { 90.0f, 100.0f }));
    matcher().audition.waitUntilIdle();
    matcher().refresh();
    EXPECT_EQ(matcher().auditionsPlayed, 1);
    const auto struck = playBlock(); // the render, not a note of the kit
    for (float v : struck)
        EXPECT_EQ(v, 0.0f);
    EXPECT_GT(outputPeak(), 0.01f);

    // Another instrument's pad plays its own sound as ever.
    auto& snarePad = probe->pad(1);
    snarePad.mouseDown(mouseEvent(snarePad, { 90.0f, 100.0f }, { 90.0f, 100.0f }));
    matcher().audition.waitUntilIdle();
    matcher().refresh();
    EXPECT_EQ(matcher().auditionsPlayed, 1);
    EXPECT_GT(playBlock()[1], 0.0f);

    // The audition changed neither the sound nor the history.
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_EQ(proc.historyVersion(), version);
    ASSERT_NO_FATAL_FAILURE(cancelAndWait());
    matcher().discardButton.onClick();
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_EQ(proc.historyVersion(), version);
}

TEST_F(EditorMatch, TheViewDrawsTheTargetsOutlineWhileItMeansSomething)
{
    editor->select(0);
    tick(2);
    EXPECT_FALSE(matcher().outlineShown());
    const auto snapshot = [this] {
        auto& view = probe->waveView();
        return view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
    };
    const auto without = snapshot();

    probe->waveView().filesDropped({ kickFile().getFullPathName() }, 10, 10);
    finishMatch();
    tick(2); // the matched sound's waveform
    ASSERT_TRUE(matcher().outlineShown());

    // Drawn: the view differs from the same view without the outline.
    const auto with = snapshot();
    const auto hook = probe->waveView().paintBehindWave;
    probe->waveView().paintBehindWave = nullptr;
    const auto plain = snapshot();
    probe->waveView().paintBehindWave = hook;
    int differing = 0;
    for (int y = 0; y < with.getHeight(); ++y)
        for (int x = 0; x < with.getWidth(); ++x)
            if (with.getPixelAt(x, y) != plain.getPixelAt(x, y))
                ++differing;
    EXPECT_GT(differing, 200);
    EXPECT_EQ(without.getWidth(), with.getWidth());
    if (const auto keep = juce::SystemStats::getEnvironmentVariable("KORVANE_SNAPSHOT_DIR", {}); keep.isNotEmpty())
    {
        juce::FileOutputStream out(juce::File(keep).getChildFile("match-outline.png"));
        out.setPosition(0);
        out.truncate();
        auto& view = probe->waveView();
        juce::PNGImageFormat().writeImageToStream(view.createComponentSnapshot(view.getLocalBounds(), true, 2.0f),
                                                  out);
    }

    // Another instrument shown: none; back on the kick: there again.
    editor->select(2);
    matcher().refresh();
    EXPECT_FALSE(matcher().outlineShown());
    editor->select(0);
    matcher().refresh();
    EXPECT_TRUE(matcher().outlineShown());

    // A knob turned by hand keeps it; a new sound for the kick drops it for good.
    auto* tune = proc.parameters.getParameter(kv::paramId(0, kv::kTune));
    ASSERT_NE(tune, nullptr);
    tune->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, tune->getValue() + 0.2f));
    matcher().refresh();
    EXPECT_TRUE(matcher().outlineShown());
    proc.randomize(0, 12345);
    matcher().refresh();
    EXPECT_FALSE(matcher().outlineShown());
    proc.undo();
    matcher().refresh();
    EXPECT_FALSE(matcher().outlineShown());
}

TEST_F(EditorMatch, ThePadsMenuOpensAChooserAndTheChosenFileIsMatched)
{
    const auto menu = kvui::MatchController::padMenu();
    ASSERT_EQ(menu.getNumItems(), 1);
    juce::PopupMenu::MenuItemIterator it(menu);
    ASSERT_TRUE(it.next());
    EXPECT_EQ(it.getItem().text, juce::String::fromUTF8("Match a Sample\xe2\x80\xa6"));
    EXPECT_EQ(it.getItem().itemID, kvui::MatchController::kMatchItem);

    // A right-click plays the pad as any press does, then asks for its menu;
    // a left-click only plays.
    kvui::Pad pad(4);
    pad.setBounds(0, 0, 182, 118);
    int hits = 0, menus = 0, menuInst = -1;
    pad.onHit = [&](int, float) { ++hits; };
    pad.onMenu = [&](int inst) {
        ++menus;
        menuInst = inst;
    };
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent right(juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 20.0f },
                                 juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier),
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &pad, &pad, now,
                                 { 20.0f, 20.0f }, now, 1, false);
    pad.mouseDown(right);
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(menuInst, 4);
    pad.mouseDown(mouseEvent(pad, { 20.0f, 20.0f }, { 20.0f, 20.0f }));
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(menus, 1);

    // The item asks for a file for that pad's instrument; the file chosen is matched.
    int asked = -1;
    const auto file = kickFile();
    matcher().chooseFile = [&](int inst) {
        asked = inst;
        matcher().matchFile(inst, file);
    };
    matcher().padMenuChosen(4, 0); // dismissed
    EXPECT_EQ(asked, -1);
    matcher().padMenuChosen(4, kvui::MatchController::kMatchItem);
    EXPECT_EQ(asked, 4);
    finishMatch();
    EXPECT_EQ(proc.undoStepName(), "Match Closed Hat");
}

TEST_F(EditorMatch, AMatchGoesOnWhenTheEditorClosesAndItsResultApplies)
{
    probe->pad(3).filesDropped({ kickFile().getFullPathName() }, 10, 10);
    editor.reset();
    proc.jobQueue().waitUntilIdle();
    drainMessageQueue();
    EXPECT_EQ(proc.undoStepName(), "Match Tom");

    // The next editor shows how it ended.
    openEditor();
    EXPECT_TRUE(probe->status().startsWith("Tom matched to kick.wav: distance ")) << probe->status();
}

TEST_F(EditorMatch, ACancelledMatchWithNoEditorToAskLeavesTheSound)
{
    const auto before = proc.currentKitParams();
    ASSERT_NO_FATAL_FAILURE(startLongMatch());
    const int id = proc.jobQueue().status().runningId;
    editor.reset();
    ASSERT_TRUE(proc.jobQueue().cancel(id));
    EXPECT_TRUE(queueEndsWithin(std::chrono::seconds(10)));
    drainMessageQueue();
    expectSameSound(proc.currentKitParams(), before);
    EXPECT_FALSE(proc.canUndo());
    openEditor();
    EXPECT_TRUE(probe->status().startsWith("Kick unchanged; the match reached distance ")) << probe->status();
}

} // namespace
