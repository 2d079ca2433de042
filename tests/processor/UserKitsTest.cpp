// The user's kits: where they live, which names they may have, saving that
// never loses a kit, and reading state files that may be anything at all.

#include "ProcessorTestUtils.h"

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "processor/UserKits.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kvtest;
namespace fs = std::filesystem;

namespace
{

// stateOf comes from ProcessorTestUtils.h.

void writeBytes(const fs::path& file, const void* data, size_t size)
{
    // The stream is a temporary, so the file is closed and flushed before the statement ends. An
    // existing file is truncated, and a size of zero leaves an empty file, which the "empty" case
    // below needs.
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Writes a whole block, such as a saved state, so a test can plant a kit file without going
// through saveUserKit.
void writeBytes(const fs::path& file, const juce::MemoryBlock& block)
{
    writeBytes(file, block.getData(), block.getSize());
}

// Reads the whole file into a block, so a saved or read kit can be compared with the state byte
// for byte.
juce::MemoryBlock bytesOf(const fs::path& file)
{
    juce::MemoryBlock block;
    juce::File(file.string()).loadFileAsData(block);
    return block;
}

// Bare file names, hidden ones and any leftover temporary files included, sorted because
// directory_iterator gives no fixed order. The folder must exist, or directory_iterator throws.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps listUserKits' own order unsorted, so a test can check the order the listing itself gives.
std::vector<std::string> listedNames()
{
    std::vector<std::string> names;
    for (const auto& kit : kvkits::listUserKits())
        names.push_back(kit.name.toStdString());
    return names;
}

// A private HOME and XDG_DATA_HOME per test, restored afterwards.
class UserKits : public ::testing::Test
{
protected:
    // mkdtemp fills in the XXXXXX in place and creates a folder no other run shares. Only home is
    // created. dataHome is left absent, so a test can see whether anything made the kit folder.
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "korvane-kits-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root = tmpl;
        home = root / "home";
        dataHome = root / "data";
        fs::create_directories(home);
        // Values are saved in the same order as the names in TearDown. A nullopt records an unset
        // variable, so it is unset again rather than set to an empty string.
        for (const char* name : { "HOME", "XDG_DATA_HOME" })
        {
            const char* v = std::getenv(name);
            saved.push_back(v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }

    // Loops over saved.size(), so if SetUp stopped before saving anything, no variable is touched.
    // The error_code form of remove_all reports failures without throwing from TearDown.
    void TearDown() override
    {
        const char* names[] = { "HOME", "XDG_DATA_HOME" };
        for (size_t i = 0; i < saved.size(); ++i)
        {
            if (saved[i].has_value())
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Where the tests expect kits while XDG_DATA_HOME points at dataHome.
    fs::path kitFolder() const { return dataHome / "Korvane" / "Kits"; }

    fs::path root, home, dataHome;
    std::vector<std::optional<std::string>> saved;
};

} // namespace

TEST_F(UserKits, FolderFollowsXdgDataHome)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> value; // nullopt: unset
        fs::path expected;
    };
    // Used when XDG_DATA_HOME is unset, empty or relative: HOME/.local/share/Korvane/Kits.
    const fs::path fallback = home / ".local" / "share" / "Korvane" / "Kits";
    const Case cases[] = {
        { "set", dataHome.string(), kitFolder() },
        { "unset", std::nullopt, fallback },
        { "empty", std::string(), fallback },
        { "relative, which the rules call invalid", std::string("relative/data"), fallback },
    };
    // The variable changes between calls, so this passes only if userKitFolder reads the
    // environment on each call.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.value.has_value())
            setenv("XDG_DATA_HOME", c.value->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(kvkits::userKitFolder().getFullPathName().toStdString(), c.expected.string());
    }
}

// A case with both clean and mention null must be accepted, but its cleaned name is not checked.
TEST_F(UserKits, NamesAreFileNamesThatStayInTheFolder)
{
    struct Case
    {
        juce::String raw;
        const char* clean;   // the accepted name, or nullptr when refused
        const char* mention; // words of the refusal
    };
    // The euro sign is three bytes in UTF-8. Seventy of them is well under the 100-character
    // limit, yet it is refused as "too long", so a byte length is limited apart from the character
    // count.
    const juce::String euros = juce::String::repeatedString(juce::String::fromUTF8("\xe2\x82\xac"), 70); // 70 chars, 210 bytes
    // Trimming happens only at the ends: "  Padded\t " becomes "Padded", but "tab\tinside" is
    // refused for its control character. A factory name is refused in any case and with padding,
    // as " Default " shows.
    const Case cases[] = {
        { "My Kit", "My Kit", nullptr },
        { "  Padded\t ", "Padded", nullptr },
        { juce::String::fromUTF8("Caf\xc3\xa9 \xe2\x9c\x93"), "Caf\xc3\xa9 \xe2\x9c\x93", nullptr },
        { "a.b..c", "a.b..c", nullptr },
        { "-dash", "-dash", nullptr },
        { "808 Remix", "808 Remix", nullptr },
        { juce::String::repeatedString("k", 100), nullptr, nullptr }, // exactly the limit: accepted
        { "", nullptr, "empty" },
        { "   ", nullptr, "empty" },
        { ".hidden", nullptr, "start with" },
        { ".", nullptr, "start with" },
        { "..", nullptr, "start with" },
        { "../up", nullptr, "start with" },
        { "a/b", nullptr, "\"/\"" },
        { "/abs", nullptr, "\"/\"" },
        { "line\nbreak", nullptr, "control" },
        { "tab\tinside", nullptr, "control" },
        { juce::String("del") + juce::String::charToString(0x7f), nullptr, "control" },
        { juce::String("c1") + juce::String::charToString(0x85), nullptr, "control" },
        { juce::String::repeatedString("k", 101), nullptr, "at most 100" },
        { euros, nullptr, "too long" },
        { "909", nullptr, "factory kit" },
        { "lo-fi TAPE", nullptr, "factory kit" },
        { " Default ", nullptr, "factory kit" },
        // Names that path functions read as something else, or that look
        // like something else.
        { "a~b", "a~b", nullptr },
        { "~lofi", nullptr, "\"~\"" },
        { "~", nullptr, "\"~\"" },
        { "~/kits", nullptr, "\"~\"" },
        { "back\\slash", nullptr, "\"/\"" },
        { juce::String::fromUTF8("evil\xe2\x80\xaegnp.korvane"), nullptr, "text-direction" }, // U+202E
        { juce::String::fromUTF8("zero\xe2\x80\x8bwidth"), nullptr, "invisible" },         // U+200B
        { juce::String::fromUTF8("two\xe2\x80\xa8lines"), nullptr, "separators" },          // U+2028
    };
    // Accepted names must leave problem empty. Refused ones only need problem to contain the
    // mention, so its wording around the mention may change.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.raw.toStdString());
        juce::String clean, problem;
        const bool ok = kvkits::checkKitName(c.raw, clean, problem);
        if (c.mention == nullptr)
        {
            EXPECT_TRUE(ok) << problem;
            EXPECT_TRUE(problem.isEmpty());
            if (c.clean != nullptr)
            {
                EXPECT_EQ(clean, juce::String::fromUTF8(c.clean));
            }
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(problem.contains(c.mention)) << problem;
        }
    }

    // A refused name writes nothing anywhere.
    KorvaneProcessor proc;
    juce::String error;
    // The refused save must not even create the data folder. Because dataHome never existed, any
    // folder made before the name check would show up here.
    EXPECT_FALSE(kvkits::saveUserKit("../outside", stateOf(proc), true, error));
    EXPECT_FALSE(fs::exists(dataHome));
}

TEST_F(UserKits, SaveListFindAndLoadGiveBackTheSameState)
{
    KorvaneProcessor original;
    original.setCurrentProgram(3);
    setPlain(original, "tom_decay", 0.9f);
    setPlain(original, "glue", 0.65f);
    original.selected.store(3);
    const juce::MemoryBlock state = stateOf(original);

    juce::String error;
    // The padded name is saved under its trimmed form. With replace false, the save fails if the
    // kit already exists.
    ASSERT_TRUE(kvkits::saveUserKit("  Warm Room ", state, false, error)) << error;
    EXPECT_EQ(namesIn(kitFolder()), std::vector<std::string> { "Warm Room.korvane" });
    // The file holds the state exactly, with no header or wrapping of its own.
    EXPECT_TRUE(bytesOf(kitFolder() / "Warm Room.korvane") == state);

    const auto kits = kvkits::listUserKits();
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].name, "Warm Room");
    EXPECT_EQ(kits[0].file, kvkits::userKitFile("Warm Room"));

    // The lower-case lookup still finds "Warm Room", so finding ignores case.
    const auto found = kvkits::findUserKit("warm room");
    ASSERT_TRUE(found.has_value());
    juce::MemoryBlock read;
    ASSERT_TRUE(kvkits::readStateFile(found->file, read, error)) << error;
    EXPECT_TRUE(read == state);

    KorvaneProcessor loaded;
    loaded.setStateInformation(read.getData(), static_cast<int>(read.getSize()));
    // Loading and saving again gives the same bytes, so nothing in the state is lost or reordered.
    EXPECT_TRUE(stateOf(loaded) == state);
    EXPECT_EQ(loaded.selected.load(), 3);
}

TEST_F(UserKits, ListShowsOnlyKitFilesSortedIgnoringCase)
{
    KorvaneProcessor proc;
    const juce::MemoryBlock state = stateOf(proc);
    fs::create_directories(kitFolder());
    // Of all these entries, only Alpha, beta, Kit, kit and Linked must list. A leading dot, an
    // extension other than lower-case ".korvane", no extension, and a factory name like "909" all
    // keep a file out.
    for (const char* name : { "beta.korvane", "Alpha.korvane", "kit.korvane", "Kit.korvane", ".hidden.korvane",
                              "notes.txt", "Upper.KORVANE", "909.korvane", "target" })
        writeBytes(kitFolder() / name, state);
    // A folder, symlinks to a device and to nothing, and a FIFO all carry the extension but are
    // not regular files, so none may list. A symlink to a regular file does list.
    fs::create_directory(kitFolder() / "Folder.korvane");
    fs::create_symlink(kitFolder() / "target", kitFolder() / "Linked.korvane");
    fs::create_symlink("/dev/zero", kitFolder() / "Device.korvane");
    fs::create_symlink(kitFolder() / "nowhere", kitFolder() / "Dangling.korvane");
    ASSERT_EQ(mkfifo((kitFolder() / "Pipe.korvane").c_str(), 0644), 0);

    // Sorted ignoring case. The two names that differ only in case are expected as "Kit" then
    // "kit".
    EXPECT_EQ(listedNames(), (std::vector<std::string> { "Alpha", "beta", "Kit", "kit", "Linked" }));

    struct Case
    {
        const char* asked;
        const char* found; // nullptr: none
    };
    // An exact match wins over a match ignoring case. Otherwise the first match in list order is
    // found, so "KIT" gives "Kit". The asked name is trimmed, and entries that do not list are
    // never found.
    const Case cases[] = {
        { "kit", "kit" }, // the exact name before one that differs in case
        { "Kit", "Kit" },
        { "KIT", "Kit" }, // ignoring case, the first in the list
        { "ALPHA", "Alpha" },
        { " beta ", "beta" },
        { "Linked", "Linked" },
        { "Pipe", nullptr },
        { "Device", nullptr },
        { "Folder", nullptr },
        { "Upper", nullptr },
        { "909", nullptr },
        { "", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        const auto kit = kvkits::findUserKit(c.asked);
        ASSERT_EQ(kit.has_value(), c.found != nullptr);
        if (kit.has_value())
        {
            EXPECT_EQ(kit->name, c.found);
        }
    }
}

TEST_F(UserKits, SavingNeverReplacesUnlessAskedAndNeverLeavesHalfAKit)
{
    KorvaneProcessor proc;
    const juce::MemoryBlock first = stateOf(proc);
    proc.setCurrentProgram(5);
    const juce::MemoryBlock second = stateOf(proc);
    ASSERT_FALSE(first == second);

    juce::String error;
    ASSERT_TRUE(kvkits::saveUserKit("Kit A", first, false, error)) << error;
    // Without replace, an existing kit is refused with "already exists", and its file keeps the
    // first bytes.
    EXPECT_FALSE(kvkits::saveUserKit("Kit A", second, false, error));
    EXPECT_TRUE(error.contains("already exists")) << error;
    EXPECT_TRUE(bytesOf(kitFolder() / "Kit A.korvane") == first);

    ASSERT_TRUE(kvkits::saveUserKit("Kit A", second, true, error)) << error;
    EXPECT_TRUE(bytesOf(kitFolder() / "Kit A.korvane") == second);

    // A folder in the kit's place stays, even when replacing.
    fs::create_directory(kitFolder() / "Kit B.korvane");
    // Replace replaces files only. A folder standing under the kit's file name makes the save fail
    // and is left in place.
    EXPECT_FALSE(kvkits::saveUserKit("Kit B", first, true, error));
    EXPECT_TRUE(fs::is_directory(kitFolder() / "Kit B.korvane"));

    // A block that is not a whole state is not saved.
    juce::MemoryBlock cut(second.getData(), second.getSize() / 2);
    // Saving checks that the block is a whole state. Half of one, or an empty block, is refused.
    EXPECT_FALSE(kvkits::saveUserKit("Kit C", cut, false, error));
    EXPECT_FALSE(kvkits::saveUserKit("Kit C", juce::MemoryBlock(), false, error));

    // No temporary file is left behind by any of it.
    EXPECT_EQ(namesIn(kitFolder()), (std::vector<std::string> { "Kit A.korvane", "Kit B.korvane" }));
    // "Kit B.korvane" is a folder, so only Kit A lists.
    EXPECT_EQ(listedNames(), std::vector<std::string> { "Kit A" });

    // A kit folder that cannot be made: a file stands where a folder must be.
    writeBytes(root / "blocker", "x", 1);
    setenv("XDG_DATA_HOME", (root / "blocker").c_str(), 1);
    EXPECT_FALSE(kvkits::saveUserKit("Kit D", first, false, error));
    EXPECT_TRUE(error.contains("cannot create")) << error;
    EXPECT_TRUE(fs::is_regular_file(root / "blocker"));
}

TEST_F(UserKits, ReadStateFileRefusesAnythingThatCannotBeAState)
{
    KorvaneProcessor proc;
    const juce::MemoryBlock state = stateOf(proc);
    const auto* bytes = static_cast<const char*>(state.getData());
    const fs::path dir = root / "files";
    fs::create_directories(dir);

    writeBytes(dir / "whole", state);
    writeBytes(dir / "half", bytes, state.getSize() / 2);
    writeBytes(dir / "last byte missing", bytes, state.getSize() - 1);
    writeBytes(dir / "header only", bytes, 8);
    writeBytes(dir / "empty", "", 0);
    writeBytes(dir / "junk", "not a state at all", 18);
    juce::MemoryBlock badMagic(state);
    // Only the first byte changes, so length and size still match and only the leading bytes can
    // make this case fail.
    static_cast<char*>(badMagic.getData())[0] = 'X';
    writeBytes(dir / "bad magic", badMagic);
    writeBytes(dir / "huge", state);
    // 2u << 20 is 2,097,152 bytes. The file grows with zeros it takes no disk space for, and it
    // must be refused as "too large".
    fs::resize_file(dir / "huge", 2u << 20); // sparse
    // The FIFO has no writer, so a reader that opened it for reading would wait. The case expects
    // it to be refused as "not a regular file".
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);

    // A well-formed block of exactly the largest size, and one byte more.
    const auto framed = [](size_t total) {
        std::string b(total, 'a');
        const auto n = static_cast<juce::uint32>(total - 9);
        b[0] = 0x56; b[1] = 0x43; b[2] = 0x32; b[3] = 0x21;
        for (int i = 0; i < 4; ++i)
            b[static_cast<size_t>(4 + i)] = static_cast<char>((n >> (8 * i)) & 0xff);
        b.back() = '\0';
        return b;
    };
    // Exactly kMaxStateBytes must read, and one byte more must be "too large", so the limit
    // includes its own value.
    const std::string largest = framed(static_cast<size_t>(kvkits::kMaxStateBytes));
    const std::string tooLarge = framed(static_cast<size_t>(kvkits::kMaxStateBytes) + 1);
    writeBytes(dir / "largest", largest.data(), largest.size());
    writeBytes(dir / "too large", tooLarge.data(), tooLarge.size());

    struct Case
    {
        fs::path file;
        const char* mention; // nullptr: read
        size_t size;         // of what is read
    };
    // Eight bytes is the length of the tag and the count, with nothing after. It is expected as
    // "not a Korvane state", while a longer cut is "truncated".
    const Case cases[] = {
        { dir / "whole", nullptr, state.getSize() },
        { dir / "largest", nullptr, largest.size() },
        { dir / "missing", "does not exist", 0 },
        { dir, "is a folder", 0 },
        { "/dev/zero", "not a regular file", 0 },
        { "/dev/null", "not a regular file", 0 },
        { dir / "pipe", "not a regular file", 0 },
        { dir / "huge", "too large", 0 },
        { dir / "too large", "too large", 0 },
        { dir / "half", "truncated", 0 },
        { dir / "last byte missing", "truncated", 0 },
        { dir / "header only", "not a Korvane state", 0 },
        { dir / "empty", "empty", 0 },
        { dir / "junk", "not a Korvane state", 0 },
        { dir / "bad magic", "not a Korvane state", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.string());
        // Nine bytes of known text show whether a failed read touched the block. A successful read
        // must replace it entirely with the file's bytes.
        juce::MemoryBlock out("untouched", 9);
        juce::String error;
        const bool ok = kvkits::readStateFile(juce::File(c.file.string()), out, error);
        if (c.mention == nullptr)
        {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(out.getSize(), c.size);
            EXPECT_TRUE(out == bytesOf(c.file));
        }
        else
        {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error.contains(c.mention)) << error;
            EXPECT_EQ(out.toString(), "untouched"); // the caller's block is left as it was
        }
    }
}

// "~lofi" is a kit name like any other to the user, but JUCE's getChildFile
// reads a name starting with "~" as a home folder: such a kit would be written
// outside the kit folder (into the working folder, when no user "lofi" exists).
TEST_F(UserKits, NoKitIsWrittenOutsideTheKitFolder)
{
    // The working folder moves to an empty folder of the test's own, so a name read as a home
    // folder or a relative path would leave a file where it can be seen.
    const fs::path work = root / "work";
    fs::create_directories(work);
    const fs::path before = fs::current_path();
    fs::current_path(work);

    KorvaneProcessor proc;
    for (const char* name : { "~lofi", "~", "~/lofi", "~root", "../lofi", "/tmp/lofi" })
    {
        SCOPED_TRACE(name);
        juce::String error;
        EXPECT_FALSE(kvkits::saveUserKit(name, stateOf(proc), true, error));
        EXPECT_FALSE(error.isEmpty());

        // The file of any name is in the kit folder, or there is none.
        const juce::File file = kvkits::userKitFile(name);
        EXPECT_TRUE(file == juce::File() || file.getParentDirectory() == kvkits::userKitFolder())
            << file.getFullPathName();
    }
    // Nothing is written in the working folder or in HOME, and no refused name creates the kit
    // folder.
    EXPECT_TRUE(namesIn(work).empty());
    EXPECT_TRUE(namesIn(home).empty());
    EXPECT_FALSE(fs::exists(kitFolder()));
    // Puts the working folder back so later tests in the same run are not affected.
    fs::current_path(before);
}

// A reopened project exports into the user kit's folder: the state remembers
// the kit's name, and a factory kit chosen afterwards forgets it.
TEST_F(UserKits, TheKitNameSurvivesAStateRoundTrip)
{
    KorvaneProcessor original;
    original.setCurrentProgram(2);
    original.setCurrentKitName("Warm Room");
    const juce::MemoryBlock state = stateOf(original);

    KorvaneProcessor reopened;
    reopened.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(reopened.currentKitName(), "Warm Room");
    EXPECT_EQ(reopened.getCurrentProgram(), 2);
    // The kit name comes back, and saving again gives the same bytes as before.
    EXPECT_TRUE(stateOf(reopened) == state);

    // This local root hides the fixture's root. A Uuid makes the export folder unique to this run.
    const auto root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("korvane-kitname-" + juce::Uuid().toString());
    reopened.setExportRoot(root);
    // The export is given the kit name from the reloaded state, and the file it wrote is taken
    // from the result.
    const auto file = kvexport::exportHit(reopened.currentKitParams(), reopened.currentKitName(), 0, 1, root,
                                          reopened.normalizeExports(), kvexport::timeStamp())
                          .written;
    // The exported file lands in a folder named after the user kit.
    EXPECT_EQ(file.getParentDirectory(), root.getChildFile("Warm Room"));
    root.deleteRecursively();

    // Choosing a factory program makes its program name the kit name. The saved state then holds
    // no "kitName" text, so the user kit's name is forgotten.
    reopened.setCurrentProgram(4);
    EXPECT_EQ(reopened.currentKitName(), juce::String(reopened.getProgramName(4)));
    juce::MemoryBlock factory;
    reopened.getStateInformation(factory);
    EXPECT_FALSE(factory.toString().contains("kitName"));
}
