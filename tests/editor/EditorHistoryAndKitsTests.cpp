// Undo and redo from the editor (buttons and keys), and the user's own kits
// in the kit selector: saving under a name, listing, loading and stepping.

#include "EditorProbe.h"

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "processor/UserKits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{

// Two sounds agree to within a millionth of each value: a host parameter
// cannot hold every value exactly, so an undo may land a float step away.
bool sameSound(const kv::KitParams& a, const kv::KitParams& b)
{
    for (int i = 0; i < kv::kNumKitSlots; ++i)
        if (std::abs(a[i] - b[i]) > 1e-6f * std::max(1.0f, std::abs(a[i])))
            return false;
    return true;
}

class EditorHistory : public EditorFixture
{
};

TEST_F(EditorHistory, ButtonsFollowTheHistoryAndNameTheirSteps)
{
    tick();
    EXPECT_FALSE(probe->undo().isEnabled());
    EXPECT_FALSE(probe->redo().isEnabled());

    editor->select(1);
    const auto before = proc.currentKitParams();
    probe->mutate().onClick();
    tick();
    EXPECT_TRUE(probe->undo().isEnabled());
    EXPECT_EQ(probe->undo().getTooltip(), "Undo Mutate Snare");

    probe->undo().onClick();
    EXPECT_TRUE(sameSound(proc.currentKitParams(), before));
    EXPECT_FALSE(probe->undo().isEnabled());
    EXPECT_TRUE(probe->redo().isEnabled());
    EXPECT_EQ(probe->redo().getTooltip(), "Redo Mutate Snare");

    // Choosing a kit in the selector is a step named after it.
    probe->programBox().setSelectedId(KorvaneEditor::kFirstFactoryItem + 2, juce::dontSendNotification);
    probe->programBox().onChange();
    tick();
    EXPECT_EQ(probe->undo().getTooltip(), "Undo Kit 909");
    EXPECT_FALSE(probe->redo().isEnabled()); // the new step dropped the redo
}

TEST_F(EditorHistory, KeysUndoAndRedo)
{
    struct Case
    {
        const char* name;
        juce::KeyPress key;
        bool undoes;
    };
    const Case cases[] = {
        { "Ctrl+Z", juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0), true },
        { "Ctrl+Shift+Z", juce::KeyPress('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0), false },
        { "Ctrl+Y", juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0), false },
    };
    proc.randomize(3, 5);
    const auto generated = proc.currentKitParams();
    proc.undo();
    const auto original = proc.currentKitParams();
    proc.redo();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (!c.undoes)
            proc.undo(); // something to redo
        EXPECT_TRUE(editor->keyPressed(c.key));
        EXPECT_TRUE(sameSound(proc.currentKitParams(), c.undoes ? original : generated));
        if (c.undoes)
            proc.redo();
    }
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('z', 0, 0))); // a plain z is not a shortcut
}

TEST_F(EditorHistory, AnUndoBringsBackTheSelectedInstrument)
{
    editor->select(4);
    probe->generate().onClick();
    editor->select(0);
    probe->undo().onClick();
    tick();
    EXPECT_EQ(probe->selectedInst(), 4);
}

class EditorKits : public EditorFixture
{
protected:
    // Answers the name dialog with name; counts the replace questions and
    // answers them with `replace`.
    void answer(const juce::String& name, bool replace = false)
    {
        editor->askKitName = [name](std::function<void(const juce::String&)> done) { done(name); };
        editor->confirmReplaceKit = [this, replace](const juce::String&, std::function<void(bool)> done) {
            ++replaceQuestions;
            done(replace);
        };
    }

    void chooseItem(int id)
    {
        probe->programBox().setSelectedId(id, juce::dontSendNotification);
        probe->programBox().onChange();
    }

    int replaceQuestions = 0;
};

TEST_F(EditorKits, SaveListAndLoadAKit)
{
    proc.setCurrentProgram(1);
    proc.mutate(0, 3);
    const auto saved = proc.currentKitParams();
    answer("Dusty Kick");
    chooseItem(KorvaneEditor::kSaveKitItem);

    const auto kit = kvkits::findUserKit("Dusty Kick");
    ASSERT_TRUE(kit.has_value());
    EXPECT_TRUE(probe->status().startsWith("Saved kit Dusty Kick"));
    // The menu lists it after the factory kits, before "Save Kit...".
    auto& box = probe->programBox();
    ASSERT_EQ(box.getNumItems(), proc.getNumPrograms() + 2);
    EXPECT_EQ(box.getItemText(proc.getNumPrograms()), "Dusty Kick");
    EXPECT_EQ(box.getItemId(box.getNumItems() - 1), KorvaneEditor::kSaveKitItem);

    // Another kit, then the saved one again from the menu.
    proc.setCurrentProgram(6);
    chooseItem(KorvaneEditor::kFirstUserItem);
    EXPECT_EQ(proc.currentKitParams(), saved);
    EXPECT_EQ(proc.currentKitName(), "Dusty Kick");
    EXPECT_EQ(proc.undoStepName(), "Kit Dusty Kick");
    tick();
    EXPECT_EQ(box.getText(), "Dusty Kick");

    // Exports go into the kit's own folder.
    const auto file = kvexport::exportHit(proc.currentKitParams(), proc.currentKitName(), 0, 1, proc.getExportRoot(),
                                          proc.normalizeExports(), kvexport::timeStamp())
                          .written;
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Dusty Kick");
}

TEST_F(EditorKits, UnsafeNamesAreRefusedAndSaidSo)
{
    for (const char* name : { "../escape", ".hidden", "a/b", "tab\there", "" })
    {
        SCOPED_TRACE(name);
        answer(name);
        chooseItem(KorvaneEditor::kSaveKitItem);
        EXPECT_TRUE(probe->status().startsWith("Kit not saved: ")) << probe->status();
    }
    EXPECT_TRUE(kvkits::listUserKits().empty());
    EXPECT_FALSE(tempDir.getChildFile("escape.korvane").exists());
}

TEST_F(EditorKits, ReplacingAKitAsksFirst)
{
    answer("Mine");
    chooseItem(KorvaneEditor::kSaveKitItem);
    const auto first = kvkits::findUserKit("Mine")->file.loadFileAsString();
    proc.randomizeKit(4);

    answer("Mine", false); // declined
    chooseItem(KorvaneEditor::kSaveKitItem);
    EXPECT_EQ(replaceQuestions, 1);
    EXPECT_EQ(kvkits::findUserKit("Mine")->file.loadFileAsString(), first);

    answer("Mine", true); // accepted
    chooseItem(KorvaneEditor::kSaveKitItem);
    EXPECT_EQ(replaceQuestions, 2);
    EXPECT_NE(kvkits::findUserKit("Mine")->file.loadFileAsString(), first);
}

TEST_F(EditorKits, ArrowsStepThroughFactoryAndUserKits)
{
    answer("Zed");
    chooseItem(KorvaneEditor::kSaveKitItem);
    proc.setCurrentProgram(proc.getNumPrograms() - 1); // the last factory kit
    tick();

    probe->next().onClick();
    EXPECT_EQ(proc.currentKitName(), "Zed");
    probe->next().onClick(); // wraps to the first factory kit
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    EXPECT_TRUE(proc.currentUserKitName().isEmpty());
    probe->prev().onClick();
    EXPECT_EQ(proc.currentKitName(), "Zed");
}

TEST_F(EditorKits, AKitFileThatIsNoStateIsNotLoaded)
{
    answer("Broken");
    chooseItem(KorvaneEditor::kSaveKitItem);
    const auto kit = kvkits::findUserKit("Broken");
    ASSERT_TRUE(kit.has_value());
    ASSERT_TRUE(kit->file.replaceWithText("not a state"));
    proc.setCurrentProgram(3);
    const auto before = proc.currentKitParams();
    probe->programBox().beforePopup(); // the list as the menu opens
    chooseItem(KorvaneEditor::kFirstUserItem);
    EXPECT_EQ(proc.currentKitParams(), before);
    EXPECT_TRUE(probe->status().startsWith("Kit not loaded: ")) << probe->status();
}

} // namespace
