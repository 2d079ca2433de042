// The Format button below Normalize and its menu: what each item chooses, the
// processor keeping the choice, and the exports, drag-out and sampler kits
// written in it.

#include "EditorProbe.h"

#include "export/AudioWriter.h"
#include "processor/StateFormat.h"

#include <gtest/gtest.h>

#include <map>

namespace
{

using kvexport::FileType;

// The menu's items by id: text, enabled, ticked.
struct Item
{
    juce::String text;
    // Both flags default to false, so a lookup of an id that the menu lacks through operator[]
    // reads as disabled and unticked.
    bool enabled = false;
    bool ticked = false;
};

// Walks the menu's items and keys them by id, so tests can look an item up by its constant plus
// offset; a later item with an id already seen replaces the earlier one.
std::map<int, Item> itemsOf(const juce::PopupMenu& menu)
{
    std::map<int, Item> items;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& i = it.getItem();
        // Separators and section headers carry id 0, so skipping that id leaves only items that
        // can be chosen.
        if (i.itemID != 0)
            items[i.itemID] = { i.text, i.isEnabled, i.isTicked };
    }
    return items;
}

} // namespace

// Applying each item to a default format changes only that item's field, which shows the default
// is 48 kHz, 24-bit, WAV, stereo; the offsets run 0 host, 1 44.1k, 2 48k, 3 88.2k, 4 96k for rate,
// 0 16, 1 24, 2 32 for bits, 0 WAV, 1 AIFF, 2 FLAC for file, and 0 stereo, 1 mono for channels.
TEST(FormatMenu, EachItemChoosesItsPartOfTheFormat)
{
    const kvexport::ExportFormat start;
    struct Case
    {
        int item;
        kvexport::ExportFormat expected;
    };
    const Case cases[] = {
        { kvui::kFormatRateItem + 0, { kvexport::kHostRate, 24, FileType::wav, false } },
        { kvui::kFormatRateItem + 1, { 44100, 24, FileType::wav, false } },
        { kvui::kFormatRateItem + 4, { 96000, 24, FileType::wav, false } },
        { kvui::kFormatBitsItem + 0, { 48000, 16, FileType::wav, false } },
        { kvui::kFormatBitsItem + 2, { 48000, 32, FileType::wav, false } },
        { kvui::kFormatFileItem + 1, { 48000, 24, FileType::aiff, false } },
        { kvui::kFormatFileItem + 2, { 48000, 24, FileType::flac, false } },
        { kvui::kFormatChannelsItem + 1, { 48000, 24, FileType::wav, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.item);
        const auto choice = kvui::formatChoice(start, c.item);
        EXPECT_TRUE(choice.valid);
        EXPECT_EQ(choice.format, c.expected);
        EXPECT_TRUE(choice.note.isEmpty());
    }
    // Each group's one-past-last offset and ids outside every group must come back invalid.
    for (int none : { 0, kvui::kFormatRateItem + 5, kvui::kFormatBitsItem + 3, kvui::kFormatChannelsItem + 2, 1, 500 })
        EXPECT_FALSE(kvui::formatChoice(start, none).valid) << none;

    // FLAC holds integers: choosing it at 32-bit float makes the format 24-bit.
    const auto flac = kvui::formatChoice({ 48000, 32, FileType::wav, false }, kvui::kFormatFileItem + 2);
    EXPECT_EQ(flac.format, (kvexport::ExportFormat { 48000, 24, FileType::flac, false }));
    EXPECT_FALSE(flac.note.isEmpty());
}

TEST(FormatMenu, ItemsAreTickedAndFloatIsGreyedOutForFlac)
{
    // The host rate passed in, 44100, is what the host item's label shows, and a 16-bit FLAC
    // format disables the 32-bit float item.
    auto items = itemsOf(kvui::formatMenu({ kvexport::kHostRate, 16, FileType::flac, true }, 44100.0));
    EXPECT_EQ(items[kvui::kFormatRateItem].text, "Host rate (44.1 kHz)");
    EXPECT_TRUE(items[kvui::kFormatRateItem].ticked);
    EXPECT_EQ(items[kvui::kFormatRateItem + 3].text, "88.2 kHz");
    EXPECT_FALSE(items[kvui::kFormatRateItem + 2].ticked);
    EXPECT_TRUE(items[kvui::kFormatBitsItem + 0].ticked);
    EXPECT_FALSE(items[kvui::kFormatBitsItem + 2].enabled);
    EXPECT_TRUE(items[kvui::kFormatFileItem + 2].ticked);
    EXPECT_TRUE(items[kvui::kFormatChannelsItem + 1].ticked);
    // Five rates, three depths, three file types and two channel layouts make 13 choosable items.
    EXPECT_EQ(items.size(), 5u + 3 + 3 + 2);

    // A default format with a host rate of 0 still labels the host item with 48 kHz, and the float
    // item is enabled because the file type is WAV.
    items = itemsOf(kvui::formatMenu({}, 0.0));
    EXPECT_EQ(items[kvui::kFormatRateItem].text, "Host rate (48 kHz)");
    EXPECT_TRUE(items[kvui::kFormatRateItem + 2].ticked);
    EXPECT_TRUE(items[kvui::kFormatBitsItem + 2].enabled);
    EXPECT_TRUE(items[kvui::kFormatChannelsItem + 0].ticked);
}

class FormatButton : public EditorFixture {};

TEST_F(FormatButton, AChoiceIsTheProcessorsAndEveryExportIsWrittenInIt)
{
    // The button text joins the parts with a UTF-8 middle dot, and a stereo format adds no channel
    // part.
    EXPECT_EQ(probe->formatButton().getButtonText(), juce::String::fromUTF8("48 kHz \xc2\xb7 24-bit \xc2\xb7 WAV"));
    // Four choices made in a row each change one field, so together they give the full format
    // checked below.
    for (int item : { kvui::kFormatRateItem + 1, kvui::kFormatBitsItem + 0, kvui::kFormatFileItem + 1,
                      kvui::kFormatChannelsItem + 1 })
        probe->formatChosen(item);
    const kvexport::ExportFormat chosen { 44100, 16, FileType::aiff, true };
    EXPECT_EQ(proc.exportFormat(), chosen);
    const auto text = juce::String::fromUTF8("44.1 kHz \xc2\xb7 16-bit \xc2\xb7 AIFF \xc2\xb7 mono");
    EXPECT_EQ(probe->formatButton().getButtonText(), text);
    EXPECT_EQ(probe->status(), "Exports: " + text);

    // Selecting instrument 1 makes the export a snare, which the file name's prefix confirms.
    editor->select(1);
    probe->exportWav().onClick();
    finishJobs();
    const auto files = exportRoot().getChildFile("Default").findChildFiles(juce::File::findFiles, false);
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].getFileName().startsWith("Snare ") && files[0].hasFileExtension("aif")) << files[0].getFileName();
    EXPECT_EQ(probe->status(), "Saved " + files[0].getFileName());
    kv::Rendered back;
    kvexport::AudioFileInfo info;
    ASSERT_TRUE(kvexport::readAudio(files[0], back, &info));
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_EQ(info.channels, 1);

    // The SFZ kit is written in the chosen format, so its directory holds AIFF files and no WAV.
    probe->samplerExportChosen(KorvaneEditor::kFirstSamplerItem + 0); // SFZ
    finishJobs();
    const auto sfz = exportRoot().findChildFiles(juce::File::findDirectories, false, "Default SFZ *");
    ASSERT_EQ(sfz.size(), 1);
    EXPECT_FALSE(sfz[0].findChildFiles(juce::File::findFiles, true, "*.aif").isEmpty());
    EXPECT_TRUE(sfz[0].findChildFiles(juce::File::findFiles, true, "*.wav").isEmpty());

    // FLAC at 32-bit float is not offered: choosing FLAC makes it 24-bit and says so.
    probe->formatChosen(kvui::kFormatBitsItem + 2);
    probe->formatChosen(kvui::kFormatFileItem + 2);
    EXPECT_EQ(proc.exportFormat().bits, 24);
    EXPECT_TRUE(probe->status().contains("24-bit")) << probe->status();
}

TEST_F(FormatButton, FollowsAHostsRestoreAndTheHostsRate)
{
    // The format is saved from a separate processor and restored into the fixture's one, the way a
    // host restores a session.
    KorvaneProcessor saved;
    saved.setExportFormat({ kvexport::kHostRate, 32, FileType::wav, false });
    juce::MemoryBlock block;
    saved.getStateInformation(block);
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    proc.setRateAndBufferSizeDetails(96000.0, 512);
    proc.prepareToPlay(96000.0, 512);
    // Calling the timer by hand lets the button pick up both the restored format and the new 96
    // kHz host rate.
    editor->timerCallback();
    EXPECT_EQ(probe->formatButton().getButtonText(),
              juce::String::fromUTF8("Host 96 kHz \xc2\xb7 32-bit float \xc2\xb7 WAV"));

    // The drag-out is written at the host's rate.
    auto& view = probe->waveView();
    juce::StringArray dragged;
    // Stands in for the platform drag: it records the offered file paths and reports success.
    view.startExternalDrag = [&](const juce::StringArray& files, juce::Component*) {
        dragged = files;
        return true;
    };
    // Drags out instrument 0 with the current kit's parameters, so the file is written at the host
    // rate because the format asks for it.
    kvui::WaveView::dragOutSound(proc, proc.currentKitParams(), 0, view, view.startExternalDrag, {});
    ASSERT_EQ(dragged.size(), 1);
    kv::Rendered back;
    kvexport::AudioFileInfo info;
    ASSERT_TRUE(kvexport::readAudio(juce::File(dragged[0]), back, &info));
    EXPECT_EQ(info.sampleRate, 96000.0);
}
