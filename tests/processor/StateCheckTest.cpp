// State blocks that a stranger may have crafted: every reader (a host's
// restore, a loaded state or user kit, the state file reader) refuses them
// before the framework's XML parser sees them, and nothing changes.

#include "ProcessorTestUtils.h"

#include "processor/StateFormat.h"
#include "processor/UserKits.h"

#include <string>

using namespace kvtest;

namespace
{

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The frame getStateInformation writes: magic, the text's length, the text and a zero byte.
juce::MemoryBlock framed(const std::string& text)
{
    juce::MemoryBlock block("VC2!", 4);
    const juce::uint32 length = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(text.size()));
    block.append(&length, 4);
    block.append(text.data(), text.size());
    block.append("", 1);
    return block;
}

// The same with a length that counts the closing zero as well, which the
// framework's own reader accepts just as readily.
juce::MemoryBlock framedCountingTheZero(const std::string& text)
{
    juce::MemoryBlock block("VC2!", 4);
    const juce::uint32 length = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(text.size() + 1));
    block.append(&length, 4);
    block.append(text.data(), text.size());
    block.append("", 1);
    return block;
}

// A real state of proc with part of its text replaced.
std::string stateText(KorvaneProcessor& proc)
{
    const auto block = stateOf(proc);
    return std::string(static_cast<const char*>(block.getData()) + 8, block.getSize() - 9);
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

struct Crafted
{
    const char* name;
    std::string text;
    const char* mention; // words of the state file reader's refusal
};

std::vector<Crafted> craftedTexts()
{
    KorvaneProcessor source;
    source.setCurrentProgram(4);
    const std::string real = stateText(source);
    const std::string params = "<PARAMS program=\"2\"";
    const std::string deep = kDeclaration + "<PARAMS>" + [] {
        std::string s;
        for (int i = 0; i < 300000; ++i)
            s += "<a>";
        return s;
    }();
    return {
        // The framework's parser expands a recursive entity without end.
        { "recursive entity", kDeclaration + " <!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS program=\"2\" k=\"&a;\"/>",
          "document type" },
        { "entity declared in a document type of another case",
          kDeclaration + "<!doctype PARAMS [<!entity a \"x\">]>" + params + " k=\"&a;\"/>", "document type" },
        { "document type naming an outside file",
          kDeclaration + "<!DOCTYPE PARAMS SYSTEM \"/etc/passwd\">" + params + " k=\"&a;\"/>", "document type" },
        { "entity declaration on its own", kDeclaration + "<!ENTITY a \"x\">" + params + "/>", "document type" },
        { "element declaration inside the element",
          replaced(real, "<PARAM ", "<!ELEMENT PARAM ANY><PARAM "), "document type" },
        // Nesting deep enough to exhaust the parser's stack.
        { "elements nested 300000 deep", deep, "nest" },
        { "another root element", replaced(replaced(real, "<PARAMS ", "<SETTINGS "), "</PARAMS>", "</SETTINGS>"),
          "PARAMS" },
        { "root element of another case", replaced(replaced(real, "<PARAMS ", "<params "), "</PARAMS>", "</params>"),
          "PARAMS" },
    };
}

juce::File writeTemp(const juce::MemoryBlock& block)
{
    const auto file = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("korvane-crafted-" + juce::Uuid().toString() + ".korvane");
    file.replaceWithData(block.getData(), block.getSize());
    return file;
}

} // namespace

TEST(StateCheck, CraftedStatesAreRefusedAndChangeNothing)
{
    KorvaneProcessor proc;
    proc.setCurrentProgram(3);
    proc.randomize(2, 21);
    proc.selected.store(4);
    const auto good = stateOf(proc);
    const auto values = normalisedValues(proc);
    const int steps = proc.historyVersion();

    for (const auto& c : craftedTexts())
    {
        for (const auto& block : { framed(c.text), framedCountingTheZero(c.text) })
        {
            SCOPED_TRACE(c.name);
            proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
            EXPECT_EQ(proc.getCurrentProgram(), 3);
            EXPECT_EQ(proc.selected.load(), 4);
            EXPECT_EQ(normalisedValues(proc), values);
            EXPECT_EQ(stateOf(proc), good);

            // Loaded as the producer's own state: refused, and no undo step.
            EXPECT_FALSE(proc.loadSoundState(block.getData(), static_cast<int>(block.getSize()), "Load State"));
            EXPECT_EQ(proc.historyVersion(), steps);
            EXPECT_EQ(stateOf(proc), good);
        }

        // Loaded from a file as the app loads one: the file reader refuses
        // what it can tell without parsing, the processor the rest, each
        // with its reason.
        SCOPED_TRACE(c.name);
        const auto file = writeTemp(framed(c.text));
        juce::MemoryBlock out;
        juce::String error;
        const bool read = kvkits::readStateFile(file, out, error);
        EXPECT_FALSE(read && proc.loadSoundState(out.getData(), static_cast<int>(out.getSize()), "Load State", {},
                                                 &error));
        EXPECT_TRUE(error.contains(c.mention)) << error;
        EXPECT_TRUE(error.startsWith("is not a Korvane state file")) << error;
        file.deleteFile();
    }
}

// Comments and character data are parsed safely by the framework, and a
// state that carries them (edited by hand, say) still loads.
TEST(StateCheck, CommentsAndCharacterDataStillLoad)
{
    KorvaneProcessor source;
    source.setCurrentProgram(6);
    source.selected.store(2);
    const std::string text = replaced(replaced(stateText(source), "<PARAM ", "<!-- kept by hand --><PARAM "),
                                      "</PARAMS>", "<![CDATA[ <notes> & things ]]></PARAMS>");

    KorvaneProcessor plainCopy;
    const auto plainBlock = stateOf(source);
    plainCopy.setStateInformation(plainBlock.getData(), static_cast<int>(plainBlock.getSize()));

    KorvaneProcessor proc;
    const auto block = framed(text);
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(proc.getCurrentProgram(), 6);
    EXPECT_EQ(proc.selected.load(), 2);
    EXPECT_EQ(normalisedValues(proc), normalisedValues(plainCopy));
}

// A program number outside the kit table (only a damaged or crafted block
// holds one) is limited to the table: the sound is in the stored values, and
// every reader of the program (the host's program parameter, the kit
// selector, the export folder's name) gets a kit that exists.
TEST(StateCheck, ProgramOutsideTheKitsIsLimitedToThem)
{
    struct Case
    {
        const char* program;
        int expected;
    };
    const Case cases[] = { { "42", 8 }, { "9", 8 }, { "-1", 0 }, { "-2147483648", 0 }, { "99999999999", 8 },
                           { "5", 5 }, { "abc", 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.program);
        KorvaneProcessor source;
        setPlain(source, "snare_decay", 0.9f);
        auto xml = source.parameters.copyState().createXml();
        xml->setAttribute("program", c.program);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);

        KorvaneProcessor proc;
        proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        EXPECT_EQ(proc.getCurrentProgram(), c.expected);
        EXPECT_NEAR(plain(proc, "snare_decay"), 0.9f, 1e-5f) << "the sound loads";
        EXPECT_EQ(proc.getProgramName(proc.getCurrentProgram()), proc.getProgramName(c.expected));
    }
}

// restoreState tells its caller whether the block loaded, and why not; a
// refused block changes nothing, not even a program change still waiting.
TEST(StateCheck, RestoreStateReportsWhetherTheBlockLoaded)
{
    KorvaneProcessor source;
    source.setCurrentProgram(5);
    source.selected.store(3);
    const auto good = stateOf(source);
    const auto* bytes = static_cast<const char*>(good.getData());

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        const char* mention; // nullptr: loads
    };
    const Case cases[] = {
        { "a state", good, nullptr },
        { "empty", juce::MemoryBlock(), "empty" },
        { "cut short", juce::MemoryBlock(bytes, good.getSize() - 1), "truncated" },
        { "another magic number", [&] { juce::MemoryBlock b(good); static_cast<char*>(b.getData())[1] = 'X'; return b; }(),
          "not a Korvane state" },
        { "not XML", framed("not XML at all"), "not XML" },
        { "a document type", framed(kDeclaration + "<!DOCTYPE PARAMS><PARAMS/>"), "document type" },
        { "another root", framed(kDeclaration + "<KIT/>"), "PARAMS" },
        { "larger than a state can be", framed(kDeclaration + "<PARAMS a=\"" + std::string(1 << 20, 'a') + "\"/>"),
          "too large" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaneProcessor proc;
        proc.setCurrentProgram(1);
        proc.selected.store(1);
        const auto before = stateOf(proc);
        juce::String problem;
        const bool loaded = proc.restoreState(c.block.getData(), static_cast<int>(c.block.getSize()), &problem);
        if (c.mention == nullptr)
        {
            EXPECT_TRUE(loaded) << problem;
            EXPECT_EQ(proc.getCurrentProgram(), 5);
            EXPECT_EQ(proc.selected.load(), 3);
            const auto want = normalisedValues(source);
            const auto got = normalisedValues(proc);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
        }
        else
        {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(problem.contains(c.mention)) << problem;
            EXPECT_EQ(stateOf(proc), before);
        }
        EXPECT_FALSE(proc.canUndo()) << "a restore is no step of the producer's";
    }
    KorvaneProcessor proc;
    EXPECT_FALSE(proc.restoreState(nullptr, 0));
    EXPECT_FALSE(proc.restoreState(good.getData(), -1));
}

// The kit name a state carries names the export folders: one that fails the
// kit name check (a path, a home folder, hidden, invisible characters, too
// long) is dropped while the sound loads; so is one handed to setCurrentKitName.
TEST(StateCheck, AnUnsafeKitNameIsDroppedAndTheSoundLoads)
{
    const juce::String unsafe[] = {
        "~lofi", "../../outside", "a/b", ".hidden", "~", juce::String::repeatedString("x", 1 << 20),
        juce::String::repeatedString("k", 101), juce::String::fromUTF8("evil\xe2\x80\xaeredro"), "909", "   ",
    };
    for (const auto& name : unsafe)
    {
        SCOPED_TRACE(name.substring(0, 40).toStdString());
        KorvaneProcessor source;
        source.setCurrentProgram(2);
        setPlain(source, "snare_decay", 0.9f);
        auto xml = source.parameters.copyState().createXml();
        xml->setAttribute("program", 2);
        xml->setAttribute("kitName", name);
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary(*xml, block);

        KorvaneProcessor proc;
        juce::String problem;
        if (block.getSize() <= kvstate::kMaxStateBytes)
        {
            EXPECT_TRUE(proc.restoreState(block.getData(), static_cast<int>(block.getSize()), &problem)) << problem;
            EXPECT_NEAR(plain(proc, "snare_decay"), 0.9f, 1e-5f) << "the sound loads";
        }
        else
        {
            // A megabyte of name makes a block larger than any state: refused whole.
            EXPECT_FALSE(proc.restoreState(block.getData(), static_cast<int>(block.getSize()), &problem));
        }
        EXPECT_TRUE(proc.currentUserKitName().isEmpty());
        EXPECT_EQ(proc.currentKitName(), proc.getCurrentProgram() == 2 ? "909" : "Default");
        EXPECT_FALSE(stateOf(proc).toString().contains("kitName"));

        KorvaneProcessor named;
        named.setCurrentKitName(name);
        EXPECT_TRUE(named.currentUserKitName().isEmpty());
    }

    // A good name with spaces around it is kept without them.
    KorvaneProcessor source;
    auto xml = source.parameters.copyState().createXml();
    xml->setAttribute("kitName", "  Warm Room ");
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    KorvaneProcessor proc;
    ASSERT_TRUE(proc.restoreState(block.getData(), static_cast<int>(block.getSize())));
    EXPECT_EQ(proc.currentUserKitName(), "Warm Room");
}

// An attribute given twice counts once, as the first: the value the
// parameter takes is the value the state saved afterwards holds.
TEST(StateCheck, AnAttributeGivenTwiceCountsAsTheFirst)
{
    KorvaneProcessor source;
    const std::string text = replaced(stateText(source), "<PARAM id=\"kick_decay\" value=\"",
                                      "<PARAM id=\"kick_decay\" value=\"1.25\" value=\"");
    const auto block = framed(text);
    KorvaneProcessor proc;
    ASSERT_TRUE(proc.restoreState(block.getData(), static_cast<int>(block.getSize())));
    EXPECT_NEAR(plain(proc, "kick_decay"), 1.25f, 1e-5f);

    const auto saved = stateOf(proc);
    KorvaneProcessor reopened;
    ASSERT_TRUE(reopened.restoreState(saved.getData(), static_cast<int>(saved.getSize())));
    EXPECT_NEAR(plain(reopened, "kick_decay"), 1.25f, 1e-5f) << "the saved state holds the value in use";
}
