// The export buttons, "Open Folder" and the waveform view's click and
// drag-out, all writing into a temporary export root.

#include "EditorProbe.h"

#include <gtest/gtest.h>

#include <ostream>

#include <regex>
#include <vector>

namespace
{

// Export tests run against the fixture's temporary export root; the helpers break that root and
// check the generated names.
class EditorExports : public EditorFixture
{
protected:
    // Makes the export root unwritable: a plain file cannot hold folders.
    void breakExportRoot()
    {
        // A file named "blocker" stands where a folder is expected, so every attempt to create a
        // folder below it fails.
        const auto blocker = tempDir.getChildFile("blocker");
        ASSERT_TRUE(blocker.replaceWithText("not a folder"));
        proc.setExportRoot(blocker);
    }

    // Eight digits, a hyphen and six digits: the stamp each exported name carries.
    static juce::String stampPattern() { return "[0-9]{8}-[0-9]{6}"; }

    static bool matches(const juce::String& text, const juce::String& pattern)
    {
        // regex_match must cover the whole name, so stray text after the stamp or a missing
        // extension fails the check.
        return std::regex_match(text.toStdString(), std::regex(pattern.toStdString()));
    }
};

TEST_F(EditorExports, ExportWavNamesTheWrittenFile)
{
    editor->select(1);
    probe->exportWav().onClick();
    // The export runs as a job; finishJobs lets it end and its result reach the status before
    // anything is checked.
    finishJobs();

    // Exports of the default kit go into a folder named after it, here "Default".
    const auto kitFolder = exportRoot().getChildFile("Default");
    const auto files = kitFolder.findChildFiles(juce::File::findFiles, false, "*.wav");
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(matches(files[0].getFileName(), "Snare " + stampPattern() + "\\.wav"));
    EXPECT_EQ(probe->status(), "Saved " + files[0].getFileName());
    // The full path is kept as the last export, which "Open Folder" then uses.
    EXPECT_EQ(probe->lastExport(), files[0].getFullPathName());

    // "Open Folder" then shows that file.
    probe->openFolder().onClick();
    // The fixture records revealed files instead of opening a file browser; one click reveals one
    // file.
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], files[0]);
}

TEST_F(EditorExports, ExportVariationsNamesTheFolder)
{
    probe->exportVariations().onClick();
    finishJobs();

    const auto folders = exportRoot().getChildFile("Default").findChildFiles(juce::File::findDirectories, false);
    ASSERT_EQ(folders.size(), 1);
    // The kick is selected by default, hence the "Kick x8" folder name.
    EXPECT_TRUE(matches(folders[0].getFileName(), "Kick x8 " + stampPattern()));
    EXPECT_EQ(folders[0].getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 8);
    EXPECT_EQ(probe->status(), "8 round-robin variations in " + folders[0].getFileName());
    EXPECT_EQ(probe->lastExport(), folders[0].getFullPathName());
}

TEST_F(EditorExports, ExportKitNamesTheKitFolder)
{
    proc.setCurrentProgram(1);
    // Read after switching, so the folder must carry program 1's name, made legal for a file name.
    const auto kitName = proc.getProgramName(1);
    probe->exportKit().onClick();
    finishJobs();

    const auto folders = exportRoot().findChildFiles(juce::File::findDirectories, false);
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(matches(folders[0].getFileName(),
                        juce::File::createLegalFileName(kitName) + " Kit " + stampPattern()));
    // One file per instrument, numbered 1 to 6 in instrument order.
    for (const char* name : { "1 Kick.wav", "2 Snare.wav", "3 Clap.wav", "4 Tom.wav", "5 Closed Hat.wav", "6 Open Hat.wav" })
        EXPECT_TRUE(folders[0].getChildFile(name).existsAsFile()) << name;
    EXPECT_EQ(probe->status(), "Kit exported to " + folders[0].getFullPathName());
    EXPECT_EQ(probe->lastExport(), folders[0].getFullPathName());
}

// Each export action on an unwritable root: the status names the folder it
// could not write to, and the last export stays what it was.
struct FailureCase
{
    const char* name;
    juce::TextButton& (EditorProbe::*button)();
    const char* folder; // below the root; empty for the root itself
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ExportFailures : public EditorExports, public testing::WithParamInterface<FailureCase> {};

TEST_P(ExportFailures, ShownNeverReportedAsSuccess)
{
    // A successful export first, so there is an earlier last export to prove unchanged after the
    // failure.
    probe->exportWav().onClick();
    finishJobs();
    const auto earlier = probe->lastExport();
    ASSERT_TRUE(earlier.isNotEmpty());

    // The root is broken only now, after the earlier export has succeeded.
    breakExportRoot();
    ((*probe).*(GetParam().button))().onClick();
    finishJobs();

    const auto root = proc.getExportRoot();
    // The kit export writes directly below the root, so its failure names the root itself; the
    // others name "Default".
    const auto folder = juce::String(GetParam().folder).isEmpty() ? root : root.getChildFile(GetParam().folder);
    EXPECT_EQ(probe->status(), "Export failed: could not write to " + folder.getFullPathName());
    EXPECT_EQ(probe->lastExport(), earlier);
}

INSTANTIATE_TEST_SUITE_P(Buttons, ExportFailures,
                         testing::Values(FailureCase { "ExportWav", &EditorProbe::exportWav, "Default" },
                                         FailureCase { "ExportX8", &EditorProbe::exportVariations, "Default" },
                                         FailureCase { "ExportKit", &EditorProbe::exportKit, "" }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorExports, OpenFolderCreatesAMissingRoot)
{
    // The fixture's export root does not exist yet, so Open Folder has to create it before
    // revealing it.
    ASSERT_FALSE(exportRoot().exists());
    probe->openFolder().onClick();
    EXPECT_TRUE(exportRoot().isDirectory());
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], exportRoot());
}

TEST_F(EditorExports, OpenFolderFallsBackToTheRootWhenTheExportIsGone)
{
    probe->exportWav().onClick();
    finishJobs();
    // With the exported file deleted Open Folder has nothing of it to show, so it reveals the root
    // instead.
    ASSERT_TRUE(juce::File(probe->lastExport()).deleteFile());
    probe->openFolder().onClick();
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0], exportRoot());
}

// The waveform view: a press that moves less than 8 pixels is a click that
// plays; 8 pixels or more start exactly one drag-out.
class WaveViewDrag : public EditorExports
{
protected:
    void SetUp() override
    {
        EditorExports::SetUp();
        // The system drag is replaced by a recorder that stores the file list and source and
        // reports success.
        probe->waveView().startExternalDrag = [this](const juce::StringArray& files, juce::Component* source) {
            dragged.add(files);
            sources.add(source);
            return true;
        };
    }

    // Presses at (100, 100), drags through the given offsets, releases at the last.
    void gesture(const std::vector<juce::Point<float>>& offsets)
    {
        auto& view = probe->waveView();
        const juce::Point<float> down { 100.0f, 100.0f };
        view.mouseDown(mouseEvent(view, down, down));
        // An empty path releases where it pressed: a click with no movement.
        auto at = down;
        for (const auto offset : offsets)
        {
            at = down + offset;
            // The press point goes with every event, so distance is always measured from (100,
            // 100), not from the previous step.
            view.mouseDrag(mouseEvent(view, at, down));
        }
        view.mouseUp(mouseEvent(view, at, down));
    }

    juce::Array<juce::StringArray> dragged;
    juce::Array<juce::Component*> sources;
};

struct DragCase
{
    const char* name;
    std::vector<juce::Point<float>> path;
    bool dragOut;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class DragDistance : public WaveViewDrag, public testing::WithParamInterface<DragCase> {};

TEST_P(DragDistance, ClickPlaysDragExportsOnce)
{
    // The snare is selected so the dragged file's name can be checked.
    editor->select(1);
    const auto& c = GetParam();
    gesture(c.path);

    const auto struck = playBlock();
    // A click auditions the snare at 0.9, byte 114; a drag-out plays nothing.
    EXPECT_FLOAT_EQ(struck[1], c.dragOut ? 0.0f : 114.0f / 127.0f);
    // Exactly one drag, even when the path goes on well past 8 pixels.
    ASSERT_EQ(dragged.size(), c.dragOut ? 1 : 0);
    if (c.dragOut)
    {
        ASSERT_EQ(dragged[0].size(), 1);
        const juce::File file(dragged[0][0]);
        EXPECT_TRUE(file.existsAsFile());
        // Dragged files go into a "Dragged" folder below the root, not the kit's folder.
        EXPECT_EQ(file.getParentDirectory(), exportRoot().getChildFile("Dragged"));
        EXPECT_TRUE(matches(file.getFileName(), "Snare " + stampPattern() + "\\.wav"));
        EXPECT_EQ(sources[0], &probe->waveView());
    }
}

// Distance is taken straight from the press point; "Seven" passes 3 and 7 and stays a click, while
// "EightThenOn" crosses 8 and keeps moving without starting a second drag.
INSTANTIATE_TEST_SUITE_P(
    Paths, DragDistance,
    testing::Values(DragCase { "Still", {}, false },
                    DragCase { "Seven", { { 3.0f, 0.0f }, { 7.0f, 0.0f } }, false },
                    DragCase { "DiagonalSeven", { { 5.0f, 5.0f } }, false },    // 7.07 rounds to 7
                    DragCase { "Eight", { { 8.0f, 0.0f } }, true },
                    DragCase { "DiagonalEight", { { 6.0f, 6.0f } }, true },     // 8.49 rounds to 8
                    DragCase { "EightThenOn", { { 4.0f, 0.0f }, { 8.0f, 0.0f }, { 30.0f, 0.0f }, { 60.0f, 40.0f } }, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaveViewDrag, DragOutNeverOverwritesAnEarlierFile)
{
    gesture({ { 20.0f, 0.0f } });
    gesture({ { 20.0f, 0.0f } });
    ASSERT_EQ(dragged.size(), 2);
    // Two drags give two distinct paths and both files stay on disk, so the second did not replace
    // the first.
    EXPECT_NE(dragged[0][0], dragged[1][0]);
    EXPECT_EQ(exportRoot().getChildFile("Dragged").getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 2);
}

TEST_F(WaveViewDrag, UnwritableDragShowsTheFailureAndPlaysNothing)
{
    breakExportRoot();
    const auto before = probe->status();
    // A 20 pixel drag, which would start a drag-out if the file could be written.
    gesture({ { 20.0f, 0.0f } });

    // With the write failed no drag starts, the status names the Dragged folder, and nothing is
    // played either.
    EXPECT_EQ(dragged.size(), 0);
    EXPECT_NE(probe->status(), before);
    EXPECT_EQ(probe->status(),
              "Export failed: could not write to " + proc.getExportRoot().getChildFile("Dragged").getFullPathName());
    for (float v : playBlock())
        EXPECT_EQ(v, 0.0f);
}

} // namespace

// "Export Kit"'s right-click menu: each item writes the kit as that sampler's
// instrument into the export root and says where; a right-click exports no
// plain kit folder.
TEST_F(EditorExports, SamplerMenuItemsWriteTheirInstruments)
{
    // Menu item ids are offsets from kFirstSamplerItem; the second value is the format as it
    // appears in the folder name.
    const std::pair<int, const char*> items[] = {
        { KorvaneEditor::kFirstSamplerItem + 0, "SFZ" },
        { KorvaneEditor::kFirstSamplerItem + 1, "Hydrogen" },
        { KorvaneEditor::kFirstSamplerItem + 2, "DrumGizmo" },
    };
    // Status texts in the same order as items.
    const char* said[] = { "SFZ instrument exported to ", "Hydrogen drumkit exported to ",
                           "DrumGizmo kit exported to " };
    // Program 2's name is "909", which starts every folder name below.
    proc.setCurrentProgram(2);
    for (size_t i = 0; i < std::size(items); ++i)
    {
        SCOPED_TRACE(items[i].second);
        probe->samplerExportChosen(items[i].first);
        finishJobs();
        const auto folders = exportRoot().findChildFiles(juce::File::findDirectories, false,
                                                         juce::String("909 ") + items[i].second + " *");
        ASSERT_EQ(folders.size(), 1);
        EXPECT_TRUE(matches(folders[0].getFileName(), juce::String("909 ") + items[i].second + " " + stampPattern()));
        // Searched recursively, since a sampler format may keep its samples in subfolders.
        EXPECT_FALSE(folders[0].findChildFiles(juce::File::findFiles, true, "*.wav").isEmpty());
        EXPECT_EQ(probe->status(), said[i] + folders[0].getFullPathName());
        EXPECT_EQ(probe->lastExport(), folders[0].getFullPathName());
    }
    // None of the three items also wrote a plain kit folder.
    EXPECT_TRUE(exportRoot().findChildFiles(juce::File::findDirectories, false, "* Kit *").isEmpty());
}

TEST_F(EditorExports, ARightClickOnExportKitIsNoPlainExport)
{
    // A right-click only sets popupClick, marking the press as one that opens the menu.
    probe->exportKitMenu().clicked(juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier));
    EXPECT_TRUE(probe->exportKitMenu().popupClick);
    // A left-click clears the flag, so the following onClick runs a plain export.
    probe->exportKitMenu().clicked(juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier));
    EXPECT_FALSE(probe->exportKitMenu().popupClick);
    probe->exportKit().onClick();
    finishJobs();
    // One folder in all, the plain export's, so the right-click wrote none.
    EXPECT_EQ(exportRoot().findChildFiles(juce::File::findDirectories, false).size(), 1);
}
