// What a long command does besides its files: a failed run takes away exactly
// what it made (and nothing someone else put beside it meanwhile), a kit name
// cannot take an export out of its folder, Ctrl+C stops a run cleanly with
// exit 130, and the progress line shows on a terminal and nowhere else.

#include "CliTestUtils.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// Everything below dir, hidden entries included: folders as "name/", files
// with their bytes.
std::map<std::string, std::string> treeBelow(const fs::path& dir)
{
    std::map<std::string, std::string> tree;
    if (!fs::exists(dir))
        return tree;
    for (const auto& e : fs::recursive_directory_iterator(dir))
    {
        const std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_directory())
            tree[rel + "/"] = "";
        else
            tree[rel] = readText(e.path());
    }
    return tree;
}

void put32(std::string& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A format 0 MIDI file: kick, snare and closed hat in turn on channel 10,
// every 16th note at 120 bpm.
std::string grooveFile(std::uint32_t strikes)
{
    const char notes[] = { 36, 38, 42 };
    std::string track;
    for (std::uint32_t i = 0; i < strikes; ++i)
    {
        track.push_back(static_cast<char>(i == 0 ? 0 : 120));
        if (i == 0)
            track.push_back(static_cast<char>(0x99));
        track.push_back(notes[i % 3]);
        track.push_back(100);
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14) + "MTrk";
    put32(file, static_cast<std::uint32_t>(track.size()));
    return file + track;
}

// What a program printed on a terminal (a pseudo-terminal it had as stdin,
// stdout and stderr), and how it ended.
struct TerminalRun
{
    int exitCode = -1;
    std::string text;
};

TerminalRun runOnTerminal(const std::vector<std::string>& args, const fs::path& dir, const fs::path& dataHome)
{
    kvclitest::RunSetup setup;
    setup.dataHome = dataHome;
    kvclitest::CliCommandLine command(args, setup);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        command.exec(setup);
    }
    TerminalRun r;
    if (pid < 0)
        return r;
    // Read until the program has closed the terminal (EIO once it has gone).
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            r.text.append(buffer, static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    close(master);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    return r;
}

class RunControl : public kvclitest::CliFolderTest
{
protected:
    void writeBytes(const fs::path& file, const std::string& bytes)
    {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }

    // A state whose kit is named kitName, as the app saves it.
    std::string stateNamed(const juce::String& kitName)
    {
        KorvaneProcessor processor;
        processor.setCurrentKitName(kitName);
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        return std::string(static_cast<const char*>(block.getData()), block.getSize());
    }
};

// ---- a failed run takes away what it made, and only that ---------------------

TEST_F(RunControl, AFailedExportRemovesOnlyWhatItCreated)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args; // after "export --kit 909 --out packs"
    };
    const Case cases[] = {
        { "single hit", { "--inst", "snare" } },
        { "round robin", { "--inst", "snare", "--count", "8" } },
        { "kit folder", { "--kit-folder" } },
        { "sampler instrument", { "--format", "sfz", "--layers", "1", "--round-robin", "1" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(work / "packs");
        writeBytes(work / "packs" / "mine.txt", "mine");
        writeBytes(work / "packs" / "909" / "Snare old.wav", "an earlier export");
        const auto before = treeBelow(work / "packs");

        // Another program writes into the same folders all the while.
        std::atomic<bool> stop { false };
        std::vector<fs::path> theirs;
        std::thread other([&] {
            for (int n = 0; !stop.load(); ++n)
            {
                for (const fs::path& dir : { work / "packs", work / "packs" / "909" })
                {
                    const fs::path file = dir / ("theirs " + std::to_string(n) + ".txt");
                    std::ofstream(file) << "theirs";
                    theirs.push_back(file);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::vector<std::string> args { "export", "--kit", "909", "--out", "packs" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        kvclitest::RunSetup setup;
        setup.fileSizeLimit = 64 * 1024; // every WAV file is larger: the export fails
        const RunResult r = run(args, setup);
        stop.store(true);
        other.join();

        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        // Their files are all there; apart from them the folders are as before.
        size_t missing = 0;
        for (const auto& f : theirs)
            missing += fs::exists(f) ? 0 : 1;
        EXPECT_EQ(missing, 0u) << "of " << theirs.size() << " files written beside the export";
        auto after = treeBelow(work / "packs");
        for (const auto& f : theirs)
            after.erase(fs::relative(f, work / "packs").string());
        EXPECT_TRUE(after == before) << "the export left something behind";
    }
}

TEST_F(RunControl, AKitNameCannotTakeAnExportOutOfItsFolder)
{
    // HOME is a folder of the test's own: a name read as "~" would lead there,
    // and ".." out of --out.
    const fs::path home = root / "home";
    fs::create_directories(home);
    writeBytes(home / "mine.txt", "mine");
    writeBytes(root / "tilde.korvane", stateNamed("~"));
    writeBytes(root / "up.korvane", stateNamed(".."));
    writeBytes(kitFolder() / "~.korvane", stateNamed("~"));
    const auto homeBefore = treeBelow(home);

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    const std::string tilde = (root / "tilde.korvane").string();
    const std::string up = (root / "up.korvane").string();
    const Case cases[] = {
        { "state named ~, single hit", { "export", "--state", tilde, "--inst", "snare", "--out", "packs/here" } },
        { "state named ~, kit folder", { "export", "--state", tilde, "--kit-folder", "--out", "packs/here" } },
        { "state named ~, sampler", { "export", "--state", tilde, "--format", "sfz", "--layers", "1",
                                      "--round-robin", "1", "--out", "packs/here" } },
        { "state named .., round robin", { "export", "--state", up, "--inst", "kick", "--count", "2", "--out", "packs/here" } },
        { "state named ~, generate", { "generate", "--state", tilde, "--inst", "kick", "--count", "1", "--out", "packs/here" } },
        { "user kit named ~", { "export", "--kit", "~", "--inst", "snare", "--out", "packs/here" } },
    };
    // Either the name is refused (2, nothing written), or it is not taken as
    // the kit's name and the export lands inside --out; never outside it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(work / "packs");
        kvclitest::RunSetup setup;
        setup.home = home;
        const RunResult r = run(c.args, setup);
        EXPECT_TRUE(treeBelow(home) == homeBefore) << "the export went into HOME";
        if (r.exitCode == 0)
        {
            std::istringstream lines(r.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_EQ(line.rfind((work / "packs" / "here").string() + "/", 0), 0u) << line;
            for (const auto& [entry, bytes] : treeBelow(work))
                EXPECT_TRUE(entry == "packs/" || entry.rfind("packs/here", 0) == 0) << entry;
        }
        else
        {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(treeBelow(work).empty()) << "a refused export wrote into the work folder";
        }
    }
}

// ---- Ctrl+C ------------------------------------------------------------------

TEST_F(RunControl, CtrlCStopsARunLeavesNothingAndExitsWith130)
{
    writeBytes(root / "groove.mid", grooveFile(64));
    const std::string groove = (root / "groove.mid").string();
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* watch; // the folder where the run's first entry shows it is under way
    };
    const Case cases[] = {
        { "export", { "export", "--kit", "909", "--inst", "snare", "--count", "300", "--out", "packs" }, "packs" },
        { "export into folders it makes",
          { "export", "--kit", "909", "--kit-folder", "--out", "packs/new/deeper" }, "packs/new/deeper" },
        { "generate", { "generate", "--inst", "kick", "--count", "300", "--out", "packs" }, "packs" },
        { "play", { "play", groove, "--length", "600", "-o", "packs/mix.wav", "--stems", "packs/stems" }, "packs" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(work / "packs");
        writeBytes(work / "packs" / "mine.txt", "mine");
        writeBytes(work / "packs" / "909" / "Snare old.wav", "an earlier export");
        const auto before = treeBelow(work / "packs");

        const auto running = start(c.args);
        // Once the run has made its first entry, it is writing: interrupt it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto entries = [&] {
            std::error_code ec;
            return fs::is_directory(work / c.watch, ec)
                       ? std::distance(fs::directory_iterator(work / c.watch, ec), fs::directory_iterator())
                       : 0;
        };
        const auto first = entries();
        while (entries() == first && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(kill(running.pid, SIGINT), 0);
        const RunResult r = kvclitest::waitForCli(running);

        EXPECT_EQ(r.exitCode, 130) << "ended by signal " << r.termSignal << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
        EXPECT_TRUE(treeBelow(work / "packs") == before) << "the run left something behind";
    }
}

// ---- the progress line -------------------------------------------------------

TEST_F(RunControl, TheProgressLineShowsOnATerminalOnly)
{
    writeBytes(root / "groove.mid", grooveFile(64));
    const std::string groove = (root / "groove.mid").string();
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* line; // what the progress line says
    };
    const Case cases[] = {
        { "export", { "export", "--kit", "909", "--inst", "snare", "--count", "60", "--out", "packs" },
          "Exporting Snare x60" },
        { "play", { "play", groove, "--length", "120", "-o", "mix.wav", "--stems", "stems" }, "playing" },
        { "generate", { "generate", "--inst", "kick", "--count", "30", "--out", "gen" }, "generating Kick" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // On a terminal: the line is drawn, redrawn in place, and erased
        // before each path printed, so the paths stand on lines of their own.
        const TerminalRun shown = runOnTerminal(c.args, work, data);
        EXPECT_EQ(shown.exitCode, 0) << shown.text;
        EXPECT_NE(shown.text.find(std::string("\r") + c.line), std::string::npos) << shown.text;
        EXPECT_NE(shown.text.find("%"), std::string::npos) << shown.text;
        EXPECT_NE(shown.text.find("\r\033[K"), std::string::npos) << "the line is not erased at the end";
        size_t from = 0;
        for (size_t end; (end = shown.text.find("\r\n", from)) != std::string::npos; from = end + 2)
        {
            std::string line = shown.text.substr(from, end - from);
            line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
            if (line.rfind("\033[K", 0) == 0)
                line = line.substr(3);
            EXPECT_EQ(line.rfind("/", 0), 0u) << "a printed path runs into the progress line: " << line;
        }

        // --quiet, and stderr into a file: no line at all.
        std::vector<std::string> quiet = c.args;
        quiet.push_back("--quiet");
        const TerminalRun silent = runOnTerminal(quiet, work, data);
        EXPECT_EQ(silent.exitCode, 0) << silent.text;
        EXPECT_EQ(silent.text.find(c.line), std::string::npos) << silent.text;
        EXPECT_EQ(silent.text.find("%"), std::string::npos) << silent.text;
        const RunResult piped = runOk(c.args);
        EXPECT_EQ(piped.err, "");
    }
}

TEST_F(RunControl, MatchShowsTheBestDistanceOnATerminal)
{
    runOk({ "render", "--inst", "snare", "--kit", "909", "--seed", "5", "-o", (root / "snare.wav").string() });
    const std::vector<std::string> args { "match", (root / "snare.wav").string(), "--inst", "snare", "--seconds", "1.5" };
    const TerminalRun shown = runOnTerminal(args, work, data);
    EXPECT_EQ(shown.exitCode, 0) << shown.text;
    EXPECT_NE(shown.text.find("\rmatching snare, best "), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("%"), std::string::npos) << shown.text;
    // Erased before the results, which stand on lines of their own.
    EXPECT_NE(shown.text.find("\r\033[Kdistance: "), std::string::npos) << shown.text;

    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    const TerminalRun silent = runOnTerminal(quiet, work, data);
    EXPECT_EQ(silent.exitCode, 0) << silent.text;
    EXPECT_EQ(silent.text.find("matching"), std::string::npos) << silent.text;
}

} // namespace
