// korvane-cli match, run as a subprocess on targets that korvane-cli render
// makes: what it prints, what render makes of the printed --set arguments,
// the files it writes, Ctrl+C, and the inputs it refuses.

#include "CliTestUtils.h"
#include "model/Catalogue.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// The search's budget in these tests: the ten known sounds and a first
// step of the search, well under a second on two cores.
const std::string kEvals = "60";

void writeBytes(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A 16-bit mono PCM WAV of the given samples.
std::string wav16(const std::vector<std::int16_t>& samples, std::uint32_t rate)
{
    auto u32 = [](std::uint32_t v) { return std::string { char(v), char(v >> 8), char(v >> 16), char(v >> 24) }; };
    auto u16 = [](std::uint16_t v) { return std::string { char(v), char(v >> 8) }; };
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string w = "RIFF" + u32(36 + dataBytes) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) + u32(rate)
                    + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(dataBytes);
    for (auto s : samples)
        w += u16(static_cast<std::uint16_t>(s));
    return w;
}

// The sample rate in a WAV's fmt chunk; 0 when there is none.
std::uint32_t wavRate(const std::string& bytes)
{
    const auto fmt = bytes.find("fmt ");
    if (fmt == std::string::npos || bytes.size() < fmt + 16)
        return 0;
    std::uint32_t r = 0;
    for (int i = 3; i >= 0; --i)
        r = (r << 8) | static_cast<unsigned char>(bytes[fmt + 12 + static_cast<size_t>(i)]);
    return r;
}

// The line of --set arguments match printed, split into its words.
std::vector<std::string> setArguments(const std::string& out)
{
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("--set ", 0) != 0)
            continue;
        std::vector<std::string> words;
        std::istringstream in(line);
        for (std::string w; in >> w;)
            words.push_back(w);
        return words;
    }
    return {};
}

// The number after "<label>: " on its line; -1 when there is none.
double numberAfter(const std::string& out, const std::string& label)
{
    const auto at = out.find(label + ": ");
    return at == std::string::npos ? -1.0 : std::strtod(out.c_str() + at + label.size() + 2, nullptr);
}

class MatchCli : public kvclitest::CliFolderTest
{
protected:
    // A kick target: the 909 kick with a longer decay, at 44.1 kHz, with a
    // noise seed (9) that the search's renders do not use.
    void makeKickTarget()
    {
        runOk({ "render", "--inst", "kick", "--kit", "909", "--set", "kick_decay=0.5", "--seed", "9", "--rate",
                "44100", "-o", (root / "target.wav").string() });
        target = (root / "target.wav").string();
    }

    std::string target;
};

TEST_F(MatchCli, PrintedSetArgumentsRenderTheMatchedHitAgain)
{
    makeKickTarget();
    const RunResult r = runOk({ "match", target, "--inst", "kick", "--kit", "909", "--evals", kEvals, "--seed", "4",
                                "--no-normalize", "-o", "matched.wav", "--state-out", "matched.korvane" });

    const double distance = numberAfter(r.out, "distance");
    const double factory = numberAfter(r.out, "nearest factory sound");
    EXPECT_GE(distance, 0.0) << r.out;
    EXPECT_LE(distance, factory) << "the search starts from the factory sounds: " << r.out;
    EXPECT_NE(r.out.find("(909 Kick)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("evaluations: " + kEvals + " in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("CPU"), std::string::npos) << r.out;

    const auto sets = setArguments(r.out);
    ASSERT_FALSE(sets.empty()) << "no parameter changed: " << r.out;
    for (size_t i = 0; i < sets.size(); i += 2)
    {
        EXPECT_EQ(sets[i], "--set");
        ASSERT_LT(i + 1, sets.size());
        EXPECT_EQ(sets[i + 1].rfind("kick_", 0), 0u) << "only the matched instrument changes: " << sets[i + 1];
    }

    // The hit is written at the target's rate, and render with the same
    // sound and the printed arguments makes it again, byte for byte.
    const std::string matched = readText(work / "matched.wav");
    EXPECT_EQ(wavRate(matched), 44100u);
    std::vector<std::string> render { "render", "--inst", "kick", "--kit", "909", "--rate", "44100", "--no-normalize",
                                      "-o", "again.wav" };
    render.insert(render.end(), sets.begin(), sets.end());
    runOk(render);
    EXPECT_TRUE(readText(work / "again.wav") == matched) << "render of the printed arguments differs from -o";

    // The state holds exactly the printed values.
    KorvaneProcessor p;
    const std::string state = readText(work / "matched.korvane");
    ASSERT_TRUE(p.restoreState(state.data(), static_cast<int>(state.size())));
    for (size_t i = 1; i < sets.size(); i += 2)
    {
        const auto eq = sets[i].find('=');
        const std::string id = sets[i].substr(0, eq);
        auto* param = p.parameters.getRawParameterValue(id);
        ASSERT_NE(param, nullptr) << id;
        EXPECT_EQ(param->load(), std::strtof(sets[i].c_str() + eq + 1, nullptr)) << id;
    }

    // The same seed and budget give the same match.
    const RunResult again = runOk({ "match", target, "--inst", "kick", "--kit", "909", "--evals", kEvals, "--seed",
                                    "4", "--no-normalize" });
    EXPECT_EQ(setArguments(again.out), sets);
}

TEST_F(MatchCli, WithoutAnInstrumentTheClosestIsPickedAndSaid)
{
    makeKickTarget();
    const RunResult r = runOk({ "match", target, "--evals", kEvals });
    EXPECT_NE(r.out.find("instrument: kick, guessed"), std::string::npos) << r.out;
    // Why: every instrument's distance and a word on the sound.
    for (const char* inst : { "snare", "clap", "tom", "chat", "ohat" })
        EXPECT_NE(r.out.find(std::string(inst) + ": "), std::string::npos) << inst << "\n" << r.out;
    EXPECT_EQ(setArguments(r.out).empty() ? std::string() : setArguments(r.out)[1].substr(0, 5), "kick_") << r.out;
}

TEST_F(MatchCli, StateAndKitFollowSaveKitsRules)
{
    makeKickTarget();
    writeBytes(work / "taken.korvane", "mine");
    const std::vector<std::string> base { "match", target, "--inst", "kick", "--evals", "12" };
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };

    // An existing state file stays without --force, and nothing else is written.
    RunResult r = run(with({ "--state-out", "taken.korvane", "-o", "hit.wav" }));
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(readText(work / "taken.korvane"), "mine");
    EXPECT_FALSE(fs::exists(work / "hit.wav"));

    // -o into a folder that does not exist fails as render's does, before the search.
    r = run(with({ "-o", "no/such/hit.wav", "--state-out", "new.korvane" }));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(work / "new.korvane"));

    // With --force it is replaced by a state that loads.
    runOk(with({ "--state-out", "taken.korvane", "--force" }));
    KorvaneProcessor p;
    const std::string state = readText(work / "taken.korvane");
    EXPECT_TRUE(p.restoreState(state.data(), static_cast<int>(state.size())));

    // --save-kit makes one of the user's kits, which --kit then loads; a
    // second time only with --force, and a bad name is refused up front.
    runOk(with({ "--save-kit", "Matched Kick" }));
    EXPECT_TRUE(fs::exists(kitFolder() / "Matched Kick.korvane"));
    EXPECT_NE(runOk({ "kits" }).out.find("Matched Kick"), std::string::npos);
    EXPECT_EQ(run(with({ "--save-kit", "Matched Kick" })).exitCode, 2);
    runOk(with({ "--save-kit", "Matched Kick", "--force" }));
    EXPECT_EQ(run(with({ "--save-kit", "../escape" })).exitCode, 2);
    EXPECT_FALSE(fs::exists(data / "Korvane" / "escape.korvane"));
}

TEST_F(MatchCli, CtrlCStopsTheSearchPromptlyAndWritesNothing)
{
    makeKickTarget();
    const auto running = start({ "match", target, "--inst", "kick", "--seconds", "60", "-o", "hit.wav",
                                 "--state-out", "hit.korvane" });
    // Well into the search (reading the target and making the processor take
    // a fraction of this).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(running.pid, SIGINT), 0);
    const RunResult r = kvclitest::waitForCli(running);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_EQ(r.exitCode, 130) << "ended by signal " << r.termSignal << ": " << r.err;
    EXPECT_LT(seconds, 5.0) << "the search did not stop promptly";
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(work)) << "a stopped match wrote something";
}

TEST_F(MatchCli, BadTargetsAndOptionsExitWith2AndWriteNothing)
{
    makeKickTarget();
    fs::create_directories(root / "folder");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
    writeBytes(root / "text.wav", "these are words, not samples\n");
    writeBytes(root / "empty.wav", wav16({}, 48000));
    writeBytes(root / "silent.wav", wav16(std::vector<std::int16_t>(48000, 0), 48000));
    // Below -60 dBFS: a peak of 30 in 32767.
    std::vector<std::int16_t> quiet(48000, 0);
    for (size_t i = 0; i < quiet.size(); i += 7)
        quiet[i] = 30;
    writeBytes(root / "quiet.wav", wav16(quiet, 48000));
    writeBytes(root / "slow.wav", wav16(std::vector<std::int16_t>(4000, 12000), 4000));

    const std::string r_ = root.string() + "/";
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        { "missing file", { "match", r_ + "nothing.wav", "--inst", "kick" } },
        { "folder", { "match", r_ + "folder", "--inst", "kick" } },
        { "FIFO", { "match", r_ + "fifo", "--inst", "kick" } },
        { "device", { "match", "/dev/zero", "--inst", "kick" } },
        { "text file", { "match", r_ + "text.wav", "--inst", "kick" } },
        { "empty WAV", { "match", r_ + "empty.wav", "--inst", "kick" } },
        { "silent WAV", { "match", r_ + "silent.wav", "--inst", "kick" } },
        { "below -60 dBFS", { "match", r_ + "quiet.wav", "--inst", "kick" } },
        { "rate below 8 kHz", { "match", r_ + "slow.wav", "--inst", "kick" } },
        { "no target", { "match", "--inst", "kick" } },
        { "seconds and evals", { "match", target, "--inst", "kick", "--seconds", "2", "--evals", "10" } },
        { "unknown instrument", { "match", target, "--inst", "cowbell" } },
        { "evals not a number", { "match", target, "--inst", "kick", "--evals", "many" } },
        { "seconds zero", { "match", target, "--inst", "kick", "--seconds", "0" } },
        { "negative seed", { "match", target, "--inst", "kick", "--seed", "-1" } },
        { "force alone", { "match", target, "--inst", "kick", "--force" } },
        { "unknown kit", { "match", target, "--inst", "kick", "--kit", "no such kit" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.push_back("-o");
        args.push_back("out.wav");
        if (std::string(c.name) != "seconds and evals" && std::string(c.name) != "evals not a number")
        {
            args.push_back("--evals"); // a run that went on would end soon
            args.push_back("12");
        }
        kvclitest::RunSetup setup;
        setup.timeLimitSeconds = 20; // a FIFO or device read would hang
        const RunResult r = run(args, setup);
        EXPECT_EQ(r.exitCode, 2) << "signal " << r.termSignal << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_empty(work)) << "a refused match wrote something";
    }
}

} // namespace
