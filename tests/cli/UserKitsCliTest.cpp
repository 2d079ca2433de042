// korvane-cli and the user's own kits (save-kit, kits, --kit), the state
// files it refuses to read, output that cannot be written, and --version.
// Every run gets its own XDG_DATA_HOME, so the user's real kits are never seen.

#include "CliTestUtils.h"
#include "model/Presets.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kvclitest::linesOf;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// Takes value in the parameter's own units and turns it into the 0..1 form that
// setValueNotifyingHost expects. The test below sets 0.3 and expects the same state as "--set
// snare_decay=300ms", so the snare_decay parameter counts in seconds.
void setPlain(KorvaneProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter(id);
    // An ASSERT in a void helper ends only this helper and not the test, so an unknown id fails
    // the test but the test goes on.
    ASSERT_NE(param, nullptr) << id;
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

// The bytes the processor saves, kept as a std::string so they can be compared byte for byte with
// a kit file.
std::string stateOf(KorvaneProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

// Binary mode, so bytes are written unchanged. No parent folder is made, which is why callers
// create inputs and kitFolder() first.
void writeBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// Names of the files in a folder, hidden ones included; empty when it does not exist.
std::vector<std::string> namesIn(const fs::path& dir)
{
    std::vector<std::string> names;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
    // The order of directory_iterator is unspecified, so the names are sorted to make the
    // comparisons stable. The sort is by byte, so uppercase names come before lowercase ones.
    std::sort(names.begin(), names.end());
    return names;
}

class cliKits : public kvclitest::CliFolderTest
{
protected:
    // Expects a refusal: the exit code, one line on stderr naming mention, no output.
    void expectRefused(const RunResult& r, int exitCode, const std::string& mention)
    {
        EXPECT_EQ(r.exitCode, exitCode);
        // Exactly one newline means the refusal is a single line of text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(mention), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }

    // The name is used as it stands: "My Kit" gives "My Kit.korvane" in the kit folder.
    fs::path kitFile(const std::string& name) const { return kitFolder() / (name + ".korvane"); }
};

// ---- user kits --------------------------------------------------------------

TEST_F(cliKits, ASavedKitIsListedLoadedAndNamesItsExports)
{
    // The first line save-kit prints is the path of the file it wrote.
    const RunResult saved = runOk({ "save-kit", "My Kit", "--kit", "909", "--set", "snare_decay=300ms" });
    EXPECT_EQ(fs::path(linesOf(saved.out).at(0)), kitFile("My Kit"));
    runOk({ "save-kit", "another", "--kit", "Trap" });

    // The file holds exactly the state the processor gives for that sound.
    KorvaneProcessor p;
    p.setCurrentProgram(2); // "909"
    // This matches the "--set snare_decay=300ms" given to save-kit, so the bytes only match if the
    // CLI converts milliseconds to the same plain value.
    setPlain(p, "snare_decay", 0.3f);
    // The kit's name is part of the saved state, so it has to be set before stateOf or the bytes
    // differ.
    p.setCurrentKitName("My Kit");
    EXPECT_TRUE(readText(kitFile("My Kit")) == stateOf(p));
    // The sort is by byte, so "My Kit" comes before "another" here, while the kits listing below
    // ignores case and puts "another" first.
    EXPECT_EQ(namesIn(kitFolder()), (std::vector<std::string> { "My Kit.korvane", "another.korvane" }));

    // Listed after the factory kits, by name ignoring case.
    const auto lines = linesOf(runOk({ "kits" }).out);
    // One line for each factory kit, plus the two kits saved above.
    ASSERT_EQ(lines.size(), kv::kitPresets().size() + 2);
    EXPECT_EQ(lines[lines.size() - 2], "user  another");
    EXPECT_EQ(lines.back(), "user  My Kit");

    // --kit finds it, ignoring case, and loads it as the saved state.
    EXPECT_EQ(runOk({ "show", "--kit", "my kit" }).out,
              runOk({ "show", "--kit", "909", "--set", "snare_decay=300ms" }).out);
    // Three renders at 32 bits: by kit name, by the kit's file, and with no kit. The first two
    // must be identical and the third must differ.
    runOk({ "render", "--inst", "snare", "--bits", "32", "--kit", "My Kit", "-o", "kit.wav" });
    runOk({ "render", "--inst", "snare", "--bits", "32", "--state", kitFile("My Kit").string(), "-o", "state.wav" });
    runOk({ "render", "--inst", "snare", "--bits", "32", "-o", "plain.wav" });
    EXPECT_TRUE(readText(work / "kit.wav") == readText(work / "state.wav"));
    EXPECT_TRUE(readText(work / "kit.wav") != readText(work / "plain.wav"));

    // Its exports go to a folder named after it, with the sound of the kit.
    const RunResult exported = runOk({ "export", "--kit", "My Kit", "--inst", "snare", "--out", "exp" });
    // The first line of export's output is the path of the exported file.
    const fs::path file = linesOf(exported.out).at(0);
    EXPECT_EQ(file.parent_path(), work / "exp" / "My Kit");
    // The same sound, rendered from the factory 909 with the same change, goes to a different
    // folder but must give identical bytes.
    const RunResult same = runOk({ "export", "--kit", "909", "--set", "snare_decay=300ms", "--inst", "snare",
                                   "--out", "exp909" });
    EXPECT_TRUE(readText(file) == readText(linesOf(same.out).at(0)));
}

TEST_F(cliKits, SaveKitReplacesAKitOnlyWithForce)
{
    runOk({ "save-kit", "Mine", "--kit", "808" });
    const std::string first = readText(kitFile("Mine"));
    // If the first save were empty, the later "!= first" check would say little.
    ASSERT_FALSE(first.empty());

    // Without --force the second save is refused with exit 2, and the file keeps the first kit's
    // bytes.
    const RunResult again = run({ "save-kit", "Mine", "--kit", "Industrial" });
    expectRefused(again, 2, "--force");
    EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
    EXPECT_TRUE(readText(kitFile("Mine")) == first);

    runOk({ "save-kit", "Mine", "--kit", "Industrial", "--force" });
    EXPECT_TRUE(readText(kitFile("Mine")) != first);
    EXPECT_EQ(runOk({ "show", "--kit", "Mine" }).out, runOk({ "show", "--kit", "Industrial" }).out);
    // The save went through a temporary file that is gone again.
    EXPECT_EQ(namesIn(kitFolder()), std::vector<std::string> { "Mine.korvane" });
}

TEST_F(cliKits, SaveKitTakesAnyFileNameAndRefusesTheRest)
{
    // Each name is listed with the form it should be saved under. Padding is trimmed, "--" ends
    // the options so "-dash" is read as the name, and non-ASCII text is kept.
    struct Good
    {
        std::vector<std::string> args;
        const char* saved; // the kit's name as saved and listed
    };
    const Good good[] = {
        { { "save-kit", "  Padded  " }, "Padded" },
        { { "save-kit", "--", "-dash" }, "-dash" },
        { { "save-kit", "Café ✓ 2.0" }, "Café ✓ 2.0" },
    };
    for (const auto& g : good)
    {
        SCOPED_TRACE(g.saved);
        runOk(g.args);
        EXPECT_TRUE(fs::is_regular_file(kitFile(g.saved)));
        const auto lines = linesOf(runOk({ "kits" }).out);
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("user  ") + g.saved), lines.end());
    }
    // The bad cases below check that nothing appears in the kit folder, so it is cleared first.
    fs::remove_all(kitFolder());

    struct Bad
    {
        const char* name;
        std::vector<std::string> args;
        const char* mention;
    };
    // mention is the part of the single error line that must appear, such as the refused character
    // in quotes or the allowed range.
    const Bad bad[] = {
        { "no name", { "save-kit", "--kit", "909" }, "missing the kit's name" },
        { "two names", { "save-kit", "One", "Two" }, "Two" },
        { "empty", { "save-kit", "" }, "empty" },
        { "only spaces", { "save-kit", "   " }, "empty" },
        { "a slash", { "save-kit", "drums/kick" }, "\"/\"" },
        { "up a folder", { "save-kit", "../escape" }, "\".\"" },
        { "hidden", { "save-kit", ".hidden" }, "\".\"" },
        { "a line break", { "save-kit", "two\nlines" }, "control characters" },
        { "a tab", { "save-kit", "tab\there" }, "control characters" },
        { "too long", { "save-kit", std::string(101, 'k') }, "at most 100" },
        { "a factory kit's name", { "save-kit", "lo-fi tape" }, "factory kit" },
        { "a bad value", { "save-kit", "Fine", "--set", "kick_decay=9" }, "0.08 .. 3" },
        { "a device as state", { "save-kit", "Fine", "--state", "/dev/zero" }, "not a regular file" },
        { "an unknown option", { "save-kit", "Fine", "--replace" }, "--replace" },
    };
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.name);
        expectRefused(run(b.args), 2, b.mention);
        // gtest evaluates the streamed message only when the check fails, so front() is never
        // called on an empty vector.
        EXPECT_TRUE(namesIn(kitFolder()).empty()) << namesIn(kitFolder()).front();
        EXPECT_TRUE(namesIn(work).empty());
    }
    // These are the two places a "../escape" name could resolve to if it were joined to a path
    // unchecked.
    EXPECT_FALSE(fs::exists(root / "escape.korvane"));
    EXPECT_FALSE(fs::exists(data / "Korvane" / "escape.korvane"));
}

// ---- state files that cannot be a state ---------------------------------------

TEST_F(cliKits, StateFilesThatCannotBeAStateAreRefused)
{
    // Inputs live under root and not in work, so each refusal can still be checked by work staying
    // empty.
    const fs::path inputs = root / "inputs";
    fs::create_directories(inputs);

    KorvaneProcessor p;
    // Program 4 is the same kit that "show --kit 4" selects further down.
    p.setCurrentProgram(4);
    const std::string state = stateOf(p);
    // The state is over 100 bytes, so half of it, all but the last byte, and all but the last 40
    // bytes are each real truncations.
    ASSERT_GT(state.size(), 100u);

    const std::string huge = (inputs / "huge.korvane").string();
    writeBytes(huge, state);
    // 3u << 20 is 3,145,728 bytes.
    fs::resize_file(huge, 3u << 20); // sparse: a valid beginning, 3 MB in all
    const std::string half = (inputs / "half.korvane").string();
    writeBytes(half, state.substr(0, state.size() / 2));
    const std::string lastByte = (inputs / "last-byte.korvane").string();
    writeBytes(lastByte, state.substr(0, state.size() - 1));
    const std::string pipe = (inputs / "pipe.korvane").string();
    // Opening a FIFO for reading blocks until a writer appears, so the run can only finish if it
    // checks the file type before reading.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    fs::create_directories(kitFolder());
    // A user kit cut short by 40 bytes, reached through --kit instead of --state.
    writeBytes(kitFile("Broken"), state.substr(0, state.size() - 40));

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* mention;
    };
    const Case cases[] = {
        { "a device", { "show", "--state", "/dev/zero" }, "not a regular file" },
        { "a pipe", { "show", "--state", pipe }, "not a regular file" },
        { "a folder", { "show", "--state", inputs.string() }, "is a folder" },
        { "a huge file", { "show", "--state", huge }, "too large" },
        { "half a state", { "show", "--state", half }, "truncated" },
        { "a state without its last byte", { "show", "--state", lastByte }, "truncated" },
        { "a truncated user kit", { "show", "--kit", "Broken" }, "truncated" },
        { "render from a device", { "render", "--inst", "kick", "--state", "/dev/zero", "-o", "x.wav" },
          "not a regular file" },
        { "render from a huge file", { "render", "--inst", "kick", "--state", huge, "-o", "x.wav" }, "too large" },
        { "export from a folder", { "export", "--inst", "kick", "--state", inputs.string(), "--out", "o" },
          "is a folder" },
        { "generate from half a state", { "generate", "--inst", "kick", "--count", "1", "--state", half, "--out", "o" },
          "truncated" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args);
        expectRefused(r, 2, c.mention);
        EXPECT_TRUE(namesIn(work).empty()) << namesIn(work).front();
    }

    // The whole state, and the same state with bytes after it, are read.
    writeBytes(inputs / "whole.korvane", state);
    writeBytes(inputs / "trailing.korvane", state + "xyz");
    const std::string industrial = runOk({ "show", "--kit", "4" }).out;
    EXPECT_EQ(runOk({ "show", "--state", (inputs / "whole.korvane").string() }).out, industrial);
    EXPECT_EQ(runOk({ "show", "--state", (inputs / "trailing.korvane").string() }).out, industrial);
}

// ---- output -------------------------------------------------------------------

TEST_F(cliKits, OutputThatCannotBeWrittenFailsTheCommand)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        { "show", { "show" }, 1 },
        { "kits", { "kits" }, 1 },
        { "help", { "render", "--help" }, 1 },
        { "version", { "--version" }, 1 },
        { "a command that fails anyway keeps its code", { "show", "--kit", "Polka" }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kvclitest::RunSetup full;
        // Writes to /dev/full fail with ENOSPC, so any output the command prints cannot be
        // written.
        full.stdoutTo = "/dev/full";
        const RunResult r = run(c.args, full);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // A command that succeeds otherwise must report the failed write and exit 1. A command
        // that is refused keeps exit 2 and its own message, which names the unknown kit.
        EXPECT_NE(r.err.find(c.exitCode == 1 ? "cannot write the standard output" : "Polka"), std::string::npos)
            << r.err;
    }
}

TEST_F(cliKits, VersionPrintsTheProjectVersion)
{
    const RunResult r = runOk({ "--version" });
    // regex_match must cover the whole output, so it must be exactly three dot-separated numbers,
    // a single newline, and nothing more.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("korvane-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
}

} // namespace
