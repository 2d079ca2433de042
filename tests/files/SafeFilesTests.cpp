// The one name check for everything that becomes a path, and the safe reader
// of files a stranger may have sent.

#include "files/SafeName.h"
#include "files/SafeRead.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// One row of the name table: a label printed when the row fails, the name under test, and whether
// both checks must accept it.
struct NameCase
{
    const char* what;
    std::string name;
    bool safe;
};

// The table has names that stay safe despite unusual characters, and names refused because they
// are empty, point at a parent or home folder, are hidden, contain a separator, contain a control,
// invisible or direction-changing character, or are not valid UTF-8. The last two rows put the
// bound at exactly kMaxNameBytes bytes, inclusive.
TEST(SafeName, RefusesNamesThatLeaveTheirFolderOrHideWhatTheyAre)
{
    const std::vector<NameCase> cases = {
        { "plain", "Dusty 909", true },
        { "non-ASCII letters", "Trommeln Übung", true },
        { "CJK", "\xE9\xBC\x93\xE7\xBB\x84", true },
        { "dots inside", "Kit... v2", true },
        { "tilde inside", "lo~fi", true },
        { "empty", "", false },
        { "leading tilde", "~lofi", false },
        { "tilde alone", "~", false },
        { "dot dot", "..", false },
        { "dot", ".", false },
        { "hidden", ".kit", false },
        { "slash", "a/b", false },
        { "backslash", "a\\b", false },
        { "newline", "a\nb", false },
        { "tab", "a\tb", false },
        { "delete", "a\x7F" "b", false },
        { "C1 control (NEL)", "a\xC2\x85" "b", false },
        { "right-to-left override", "abc\xE2\x80\xAE" "vaw.exe", false },
        { "bidi isolate", "a\xE2\x81\xA6" "b", false },
        { "zero-width space", "Kick\xE2\x80\x8B", false },
        { "zero-width joiner", "a\xE2\x80\x8D" "b", false },
        { "byte order mark", "\xEF\xBB\xBF" "Kit", false },
        { "line separator", "a\xE2\x80\xA8" "b", false },
        { "paragraph separator", "a\xE2\x80\xA9" "b", false },
        { "invalid UTF-8", "a\xFF" "b", false },
        { "cut-short UTF-8", "a\xE9\xBC", false },
        { "overlong slash", "a\xC0\xAF" "b", false },
        { "surrogate", "a\xED\xA0\x80" "b", false },
        { "longest", std::string(kvfiles::kMaxNameBytes, 'k'), true },
        { "too long", std::string(kvfiles::kMaxNameBytes + 1, 'k'), false },
    };
    for (const auto& c : cases)
    {
        // nameProblem's text is printed on failure, so a wrongly refused name also shows why it
        // was refused.
        const std::string problem = kvfiles::nameProblem(c.name);
        EXPECT_EQ(problem.empty(), c.safe) << c.what << ": " << problem;
        // Both checks are held to the same expectation, so an empty problem text and isSafeName
        // must always agree.
        EXPECT_EQ(kvfiles::isSafeName(c.name), c.safe) << c.what;
    }
}

// Each test gets a fresh folder under the temp directory. mkdtemp replaces the trailing XXXXXX in
// place, which is why the pattern is a writable string.
struct TempFolder
{
    fs::path dir;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "korvane-safe-read-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The error_code form keeps cleanup from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void writeBytes(const fs::path& p, const std::string& bytes)
{
    // The unnamed stream is flushed and closed at the end of the statement, so the file is
    // complete before anything reads it.
    std::ofstream(p, std::ios::binary) << bytes;
}

// With a limit of 16, a file of exactly 16 bytes is accepted, so the bound is inclusive. An empty
// file succeeds with empty output. One out vector is reused across calls: after the 9-byte read it
// must hold exactly 16, so each read replaces rather than appends.
TEST(SafeRead, ReadsARegularFileWithinTheLimit)
{
    TempFolder t;
    writeBytes(t.dir / "ok", "MThd fits");
    writeBytes(t.dir / "exact", std::string(16, 'x'));
    writeBytes(t.dir / "empty", "");
    std::vector<char> out;
    std::string error;
    ASSERT_TRUE(kvfiles::readRegularFile((t.dir / "ok").string(), 16, "MIDI file", out, error)) << error;
    EXPECT_EQ(std::string(out.begin(), out.end()), "MThd fits");
    ASSERT_TRUE(kvfiles::readRegularFile((t.dir / "exact").string(), 16, "MIDI file", out, error)) << error;
    EXPECT_EQ(out.size(), 16u);
    ASSERT_TRUE(kvfiles::readRegularFile((t.dir / "empty").string(), 16, "MIDI file", out, error)) << error;
    EXPECT_TRUE(out.empty());
}

TEST(SafeRead, RefusesWhatIsNotARegularFileOrIsTooLargeWithoutReadingIt)
{
    TempFolder t;
    writeBytes(t.dir / "big", std::string(17, 'x'));
    // A FIFO with no writer would block a plain open or read, and /dev/zero never ends. Refusing
    // both proves the type is checked before reading.
    ASSERT_EQ(::mkfifo((t.dir / "fifo").c_str(), 0600), 0);
    // The link is judged by what it points at, so a link to a device is refused like the device
    // itself.
    fs::create_symlink("/dev/zero", t.dir / "link-to-zero");
    struct Case
    {
        fs::path path;
        std::string words;
    };
    // The description "MIDI file" and the limit show up inside the messages. The limit is rendered
    // through describeSize, so 16 appears as "16 bytes".
    const std::vector<Case> cases = {
        { t.dir / "missing", "does not exist" },
        { t.dir, "is a folder, not a MIDI file" },
        { "/dev/zero", "is not a regular file" },
        { t.dir / "fifo", "is not a regular file" },
        { t.dir / "link-to-zero", "is not a regular file" },
        { t.dir / "big", "is too large to be a MIDI file (at most 16 bytes)" },
    };
    for (const auto& c : cases)
    {
        // out starts non-empty so that each failure is seen to clear it.
        std::vector<char> out { 'x' };
        std::string error;
        EXPECT_FALSE(kvfiles::readRegularFile(c.path.string(), 16, "MIDI file", out, error)) << c.path;
        EXPECT_NE(error.find(c.words), std::string::npos) << c.path << ": " << error;
        EXPECT_TRUE(out.empty());
    }
}

TEST(SafeRead, DescribesLimitsInTheirLargestWholeUnit)
{
    // 16u << 20 is 16 × 1024 × 1024, which gives "16 MB". 1000 is not a whole multiple of 1024, so
    // it stays in bytes.
    EXPECT_EQ(kvfiles::describeSize(16u << 20), "16 MB");
    EXPECT_EQ(kvfiles::describeSize(512u << 10), "512 KB");
    EXPECT_EQ(kvfiles::describeSize(1000), "1000 bytes");
}

} // namespace
