// The export format as the processor keeps it: saved with the state and
// restored by a host, the default left out, a stranger's values checked, kits
// and state files the producer loads leaving it alone, and the host's rate.

#include "ProcessorTestUtils.h"

#include "processor/StateFormat.h"

using namespace kvtest;

namespace
{

using kvexport::FileType;

juce::MemoryBlock blockFromXml(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

juce::MemoryBlock withAttributes(std::initializer_list<std::pair<const char*, const char*>> attributes)
{
    KorvaneProcessor source;
    auto xml = source.parameters.copyState().createXml();
    for (const auto& [name, value] : attributes)
        xml->setAttribute(name, value);
    return blockFromXml(*xml);
}

// The XML text of a state block (after its magic number and length).
juce::String textOf(const juce::MemoryBlock& block)
{
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, static_cast<int>(block.getSize()) - 9);
}

} // namespace

TEST(ExportFormatState, SavedWithTheStateAndRestoredByTheHost)
{
    const kvexport::ExportFormat chosen { 44100, 16, FileType::flac, true };
    KorvaneProcessor proc;
    proc.setExportFormat(chosen);
    const auto block = stateOf(proc);
    const auto text = textOf(block);
    for (const char* attribute : { "exportRate=\"44100\"", "exportBits=\"16\"", "exportFile=\"flac\"", "exportChannels=\"mono\"" })
        EXPECT_TRUE(text.contains(attribute)) << attribute;

    KorvaneProcessor reopened;
    reopened.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(reopened.exportFormat(), chosen);
    // The attributes are not parameters: the state saved again is the same.
    EXPECT_TRUE(stateOf(reopened) == block);

    // Following the host is saved as such, not as the rate it had.
    proc.setExportFormat({ kvexport::kHostRate, 24, FileType::aiff, false });
    const auto host = stateOf(proc);
    EXPECT_TRUE(textOf(host).contains("exportRate=\"host\""));
    reopened.setStateInformation(host.getData(), static_cast<int>(host.getSize()));
    EXPECT_EQ(reopened.exportFormat().rate, kvexport::kHostRate);
}

// A project saved with the default format, or before the format existed,
// holds no export attributes, and restores the default.
TEST(ExportFormatState, TheDefaultIsLeftOutAndAnOlderStateRestoresIt)
{
    KorvaneProcessor proc;
    const auto block = stateOf(proc);
    EXPECT_TRUE(textOf(block).contains("<PARAMS"));
    EXPECT_FALSE(textOf(block).contains("export"));

    KorvaneProcessor later;
    later.setExportFormat({ 96000, 32, FileType::wav, true });
    later.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(later.exportFormat(), kvexport::ExportFormat());
}

// A stranger's values: each part that is not one Korvane writes is the
// default's, the rest is taken, and 32-bit FLAC is read as 24-bit FLAC.
TEST(ExportFormatState, AStrangersValuesAreCheckedPartByPart)
{
    struct Case
    {
        const char* name;
        std::initializer_list<std::pair<const char*, const char*>> attributes;
        kvexport::ExportFormat expected;
    };
    const Case cases[] = {
        { "good", { { "exportRate", "88200" }, { "exportBits", "32" }, { "exportFile", "AIFF" }, { "exportChannels", "mono" } },
          { 88200, 32, FileType::aiff, true } },
        { "any rate a file holds", { { "exportRate", "22050" } }, { 22050, 24, FileType::wav, false } },
        { "rate too low", { { "exportRate", "12" } }, {} },
        { "rate too high", { { "exportRate", "9999999999999" } }, {} },
        { "rate not whole", { { "exportRate", "44100.5" } }, {} },
        { "rate negative", { { "exportRate", "-48000" } }, {} },
        { "rate words", { { "exportRate", "fast" }, { "exportBits", "16" } }, { 48000, 16, FileType::wav, false } },
        { "bits", { { "exportBits", "20" }, { "exportFile", "flac" } }, { 48000, 24, FileType::flac, false } },
        { "float FLAC", { { "exportBits", "32" }, { "exportFile", "flac" } }, { 48000, 24, FileType::flac, false } },
        { "file type", { { "exportFile", "mp3" }, { "exportChannels", "quad" } }, {} },
        { "empty", { { "exportRate", "" }, { "exportBits", "" }, { "exportFile", "" }, { "exportChannels", "" } }, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto block = withAttributes(c.attributes);
        kvstate::State state;
        juce::String error;
        ASSERT_TRUE(kvstate::readState(block.getData(), block.getSize(), state, error)) << error;
        EXPECT_EQ(state.exportFormat, c.expected);
        EXPECT_FALSE(state.tree.hasProperty("exportRate")) << "not handed to the parameters";

        KorvaneProcessor proc;
        proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_EQ(proc.exportFormat(), c.expected);
    }
}

// A kit or a state file is a sound: loading one leaves the format as it is,
// and so does undoing the load.
TEST(ExportFormatState, LoadingAKitOrStateFileKeepsTheFormat)
{
    const auto stored = withAttributes({ { "exportRate", "96000" }, { "exportFile", "aiff" } });
    KorvaneProcessor proc;
    const kvexport::ExportFormat mine { 44100, 16, FileType::flac, false };
    proc.setExportFormat(mine);
    ASSERT_TRUE(proc.loadSoundState(stored.getData(), static_cast<int>(stored.getSize()), "Load State"));
    EXPECT_EQ(proc.exportFormat(), mine);
    proc.undo();
    EXPECT_EQ(proc.exportFormat(), mine);
    ASSERT_TRUE(proc.restoreState(stored.getData(), static_cast<int>(stored.getSize())));
    EXPECT_EQ(proc.exportFormat(), mine);
}

TEST(ExportFormatState, TheHostsRateOnceOneIsSet)
{
    KorvaneProcessor proc;
    proc.setExportFormat({ kvexport::kHostRate, 24, FileType::wav, false });
    EXPECT_EQ(proc.exportFormatNow().rate, 48000) << "no device or host has set a rate yet";
    proc.setRateAndBufferSizeDetails(44100.0, 256);
    proc.prepareToPlay(44100.0, 256);
    EXPECT_EQ(proc.exportFormatNow().rate, 44100);
    EXPECT_EQ(proc.exportFormat().rate, kvexport::kHostRate);

    proc.setExportFormat({ 88200, 32, FileType::flac, false });
    EXPECT_EQ(proc.exportFormat().bits, 24) << "what cannot be written is limited to what can";
    EXPECT_EQ(proc.exportFormatNow().rate, 88200);
}
