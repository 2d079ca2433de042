// Factory programs and the saved state block.

#include "ProcessorTestUtils.h"

#include "model/Presets.h"

#include <cstring>
#include <map>

using namespace kvtest;

namespace
{

// Moves every parameter (and the program and instrument) away from where it is.
void changeEverything(KorvaneProcessor& proc)
{
    // (program + 5) % 9 always differs from a current program in 0..8, so 4 goes to 0. The state
    // round trip leaves parameters alone.
    setProgramNumber(proc, (proc.getCurrentProgram() + 5) % 9);
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost(std::fmod(p->getValue() + 0.37f, 1.0f));
    proc.selected.store((proc.selected.load() + 2) % kv::kNumInsts);
}

juce::MemoryBlock blockFromXml(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // Wraps the XML in the framework's binary form, which setStateInformation reads.
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

void restore(KorvaneProcessor& proc, const juce::MemoryBlock& block)
{
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

} // namespace

TEST(ProcessorPrograms, NamesAndCount)
{
    KorvaneProcessor proc;
    ASSERT_EQ(proc.getNumPrograms(), 9);
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    EXPECT_EQ(proc.getProgramName(0), "Default");
    EXPECT_EQ(proc.getProgramName(3), "Studio Acoustic");
    EXPECT_EQ(proc.getProgramName(8), "Industrial");
    // Indices outside 0..8 give an empty name.
    EXPECT_EQ(proc.getProgramName(9), "");
    EXPECT_EQ(proc.getProgramName(-1), "");
    // Renaming is ignored; the factory names stay.
    proc.changeProgramName(1, "Mine");
    EXPECT_EQ(proc.getProgramName(1), "808");
}

TEST(ProcessorPrograms, EachKitIsItsListOverTheDefaultsAndNormalizeSurvives)
{
    const auto& presets = kv::kitPresets();
    for (int program = 0; program < static_cast<int>(presets.size()); ++program)
    {
        SCOPED_TRACE(presets[static_cast<size_t>(program)].name);
        KorvaneProcessor proc;
        changeEverything(proc);          // nothing of the previous sound may leak through
        // normalize is switched off here and must still be off after the program change.
        setPlain(proc, "normalize", 0.0f);

        proc.setCurrentProgram(program);
        EXPECT_EQ(proc.getCurrentProgram(), program);

        std::map<juce::String, float> listed;
        for (const auto& [id, value] : presets[static_cast<size_t>(program)].values)
            listed[id] = value;

        // Each parameter falls into one case: normalize stays put, a listed id takes its plain
        // preset value, and anything else returns to its normalised default.
        for (auto* p : proc.getParameters())
        {
            const juce::String id = paramIdOf(p);
            if (id == "normalize")
            {
                EXPECT_EQ(p->getValue(), 0.0f) << "the export switch is not part of a kit";
            }
            else if (listed.count(id) != 0)
            {
                EXPECT_NEAR(plain(proc, id), listed[id], 1e-4f * (1.0f + std::abs(listed[id]))) << id;
            }
            else
            {
                EXPECT_NEAR(p->getValue(), p->getDefaultValue(), 1e-6f) << id << " is back at its default";
            }
        }
    }
}

TEST(ProcessorPrograms, KnownValuesAfterSelection)
{
    struct Case
    {
        int program;
        const char* id;
        float value;
    };
    const Case cases[] = {
        { 5, "kick_decay", 0.55f }, { 5, "tape", 0.8f },     { 5, "glue", 0.45f },     { 5, "humanize", 0.4f },
        { 5, "roomSize", 0.45f },   { 5, "roomDecay", 0.45f }, { 5, "roomMix", 1.0f },   { 7, "chat_decay", 0.035f },
        { 7, "ohat_decay", 0.9f },  { 7, "ohat_level", -5.0f }, { 1, "roomMix", 0.5f },   { 2, "roomMix", 1.0f },
        { 8, "outGain", 0.0f },     { 8, "velSens", 0.7f },    { 8, "clap_bursts", 6.0f },
    };
    for (const auto& c : cases)
    {
        KorvaneProcessor proc;
        // Both are moved away first, so a case passes only if selecting the program sets the
        // value.
        setPlain(proc, "outGain", 6.0f);
        setPlain(proc, "velSens", 0.1f);
        proc.setCurrentProgram(c.program);
        EXPECT_NEAR(plain(proc, c.id), c.value, 1e-4f) << "program " << c.program << ", " << c.id;
    }
}

TEST(ProcessorPrograms, OutOfRangeIndexChangesNothing)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(4);
    changeEverything(proc);
    const int program = proc.getCurrentProgram();
    const auto before = normalisedValues(proc);

    // -1, one past the last program and 1000 must all be ignored.
    for (int index : { -1, proc.getNumPrograms(), 1000 })
    {
        proc.setCurrentProgram(index);
        EXPECT_EQ(proc.getCurrentProgram(), program) << index;
        EXPECT_EQ(normalisedValues(proc), before) << index;
    }
}

TEST(ProcessorState, BlockIsMagicLengthSingleLineXmlAndZero)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(6);
    proc.selected.store(4);
    const auto block = stateOf(proc);

    ASSERT_GT(block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    // The layout is a 4-byte magic, a 4-byte little-endian text length, the XML text, then one
    // zero byte. That makes the size the length plus 9.
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    const juce::uint32 length = juce::ByteOrder::littleEndianInt(bytes + 4);
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    // The text starts at offset 8, after the header.
    const std::string text(reinterpret_cast<const char*>(bytes + 8), length);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << "starts with the XML declaration";
    EXPECT_EQ(text.find('\n'), std::string::npos) << "written on a single line";
    EXPECT_EQ(text.find('\0'), std::string::npos);

    const auto xml = juce::parseXML(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("PARAMS"));
    EXPECT_EQ(xml->getStringAttribute("program"), "6");
    EXPECT_EQ(xml->getStringAttribute("selected"), "4");
    EXPECT_EQ(xml->getNumChildElements(), 103);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE(child->hasTagName("PARAM"));
        const juce::String id = child->getStringAttribute("id");
        ASSERT_NE(proc.parameters.getParameter(id), nullptr) << id;
        // Values are stored in plain units, not normalised.
        EXPECT_NEAR(child->getDoubleAttribute("value"), plain(proc, id), 1e-6) << id;
    }
}

TEST(ProcessorState, SaveChangeRestoreGivesIdenticalBytes)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(3);
    proc.randomize(1, 77);
    proc.selected.store(2);
    const auto saved = stateOf(proc);
    const auto values = normalisedValues(proc);

    changeEverything(proc);
    ASSERT_NE(normalisedValues(proc), values);
    // Clearing the flags first lets the restore's marking be seen.
    clearPreviewFlags(proc);

    restore(proc, saved);
    EXPECT_EQ(proc.getCurrentProgram(), 3);
    EXPECT_EQ(proc.selected.load(), 2);
    EXPECT_EQ(normalisedValues(proc), values);
    for (int k = 0; k < kv::kNumInsts; ++k)
        EXPECT_TRUE(proc.previewDirty[static_cast<size_t>(k)].load()) << "instrument " << k;

    const auto again = stateOf(proc);
    // Saving right after a restore must reproduce the original bytes exactly.
    EXPECT_EQ(again, saved);

    // A second processor restored from the block saves the same bytes too.
    KorvaneProcessor other;
    restore(other, saved);
    EXPECT_EQ(stateOf(other), saved);
}

TEST(ProcessorState, MissingParamChildrenRestoreAsDefaults)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(1); // "808": kick_decay 1.6, glue 0.2
    auto xml = proc.parameters.copyState().createXml();
    ASSERT_NE(xml, nullptr);
    for (const char* gone : { "kick_decay", "glue", "normalize" })
    {
        auto* child = xml->getChildByAttribute("id", gone);
        ASSERT_NE(child, nullptr) << gone;
        xml->removeChildElement(child, true);
    }

    // Non-default values set first make the restored values distinguishable.
    setPlain(proc, "kick_decay", 2.5f);
    setPlain(proc, "glue", 0.9f);
    setPlain(proc, "normalize", 0.0f);
    setPlain(proc, "kick_pitchAmt", 40.0f);
    restore(proc, blockFromXml(*xml));

    // Each removed parameter reads its default, neither the 808 value nor the value set just
    // before the restore.
    EXPECT_NEAR(plain(proc, "kick_decay"), 0.55f, 1e-4f);
    EXPECT_NEAR(plain(proc, "glue"), 0.25f, 1e-4f);
    EXPECT_EQ(plain(proc, "normalize"), 1.0f);
    EXPECT_NEAR(plain(proc, "kick_pitchAmt"), 16.0f, 1e-4f) << "a parameter that is present takes its stored value";
}

// Both are limited to their ranges: the program to the factory kits (see
// StateCheck.ProgramOutsideTheKitsIsLimitedToThem), the instrument to 0..5.
TEST(ProcessorState, SelectedAndProgramAreLimitedToTheirRanges)
{
    struct Case
    {
        const char* selected;
        int expected;
    };
    // Out-of-range values are clamped, so 9 becomes 5 and -3 becomes 0. Text that is not a number,
    // or an absent attribute, gives 0, not the 1 stored before.
    const Case cases[] = { { "9", 5 }, { "-3", 0 }, { "3", 3 }, { "abc", 0 }, { nullptr, 0 } };
    for (const auto& c : cases)
    {
        KorvaneProcessor proc;
        proc.selected.store(1);
        auto xml = proc.parameters.copyState().createXml();
        xml->setAttribute("program", 42);
        if (c.selected != nullptr)
            xml->setAttribute("selected", c.selected);
        restore(proc, blockFromXml(*xml));
        EXPECT_EQ(proc.selected.load(), c.expected) << (c.selected != nullptr ? c.selected : "absent");
        EXPECT_EQ(proc.getCurrentProgram(), 8) << "the last factory kit";
        EXPECT_EQ(proc.getProgramName(proc.getCurrentProgram()), "Industrial");
    }
}

TEST(ProcessorState, BadBlocksChangeNothing)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(2);
    proc.selected.store(3);
    const auto good = stateOf(proc);
    const auto* goodBytes = static_cast<const char*>(good.getData());

    // Builds a header around arbitrary text, so the declared length can disagree with the text.
    // "garbage text" declares 20 bytes but carries 22.
    auto withMagic = [](const char* magic, juce::uint32 length, const std::string& text) {
        juce::MemoryBlock block(magic, 4);
        // The length is stored little-endian whatever the machine's byte order.
        const juce::uint32 le = juce::ByteOrder::swapIfBigEndian(length);
        block.append(&le, 4);
        block.append(text.data(), text.size());
        return block;
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] = {
        { "empty", juce::MemoryBlock() },
        { "header only", juce::MemoryBlock(goodBytes, 8) },
        { "wrong magic", [&] { juce::MemoryBlock b(good); static_cast<char*>(b.getData())[0] = 'X'; return b; }() },
        { "zero length", withMagic("VC2!", 0, "<PARAMS program=\"1\"/>") },
        { "garbage text", withMagic("VC2!", 20, "this is not xml at all") },
        { "truncated xml", juce::MemoryBlock(goodBytes, good.getSize() / 2) },
        { "random bytes", [] { juce::MemoryBlock b(300, true); juce::Random r(5); r.fillBitsRandomly(b.getData(), b.getSize()); return b; }() },
        // Inputs that made the framework's XML parser hang or read out of bounds.
        { "processing instruction inside an element", withMagic("VC2!", 13, "<R><?x?>a</R>") },
        { "invalid UTF-8", withMagic("VC2!", 16, "<PARAMS a=\"\xC3\x28\xFF\"/>") },
    };

    // Every bad block must leave the program, the selection, the values and the saved bytes as
    // they were.
    const auto values = normalisedValues(proc);
    for (const auto& c : cases)
    {
        restore(proc, c.block);
        EXPECT_EQ(proc.getCurrentProgram(), 2) << c.name;
        EXPECT_EQ(proc.selected.load(), 3) << c.name;
        EXPECT_EQ(normalisedValues(proc), values) << c.name;
        EXPECT_EQ(stateOf(proc), good) << c.name;
    }
    // A null pointer with size zero is ignored too.
    proc.setStateInformation(nullptr, 0);
    EXPECT_EQ(stateOf(proc), good);
}

TEST(ProcessorState, ValueThatIsNotANumberRestoresAsTheDefault)
{
    KorvaneProcessor proc;
    auto xml = proc.parameters.copyState().createXml();
    xml->getChildByAttribute("id", "tom_decay")->setAttribute("value", "nan");
    // Gives two stored values that are not usable: one NaN, one far outside the range.
    xml->getChildByAttribute("id", "roomMix")->setAttribute("value", "1e9");
    setPlain(proc, "tom_decay", 2.0f);

    restore(proc, blockFromXml(*xml));
    // The NaN gives tom_decay's default of 0.6, not the 2.0 set before the restore.
    EXPECT_NEAR(plain(proc, "tom_decay"), 0.6f, 1e-4f);
    EXPECT_NEAR(plain(proc, "roomMix"), 1.5f, 1e-4f) << "a huge value is limited to the range";
    // No parameter may be left holding a non-finite normalised value.
    for (auto* p : proc.getParameters())
        EXPECT_TRUE(std::isfinite(p->getValue())) << paramIdOf(p);
}
