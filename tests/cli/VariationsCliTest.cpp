// korvane-cli variations, run as a subprocess and checked against
// kv::gen::variations on a KorvaneProcessor with the same sound: the
// candidates' states, the files, repeatability, locks and bad options.

#include "CliTestUtils.h"
#include "model/Catalogue.h"
#include "model/Presets.h"
#include "model/Variations.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kvclitest::linesOf;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// The exact, case-sensitive name of a factory kit gives its program index, or -1 when no kit has
// that name.
int programOf(const std::string& name)
{
    const auto& kits = kv::kitPresets();
    for (size_t i = 0; i < kits.size(); ++i)
        if (name == kits[i].name)
            return static_cast<int>(i);
    return -1;
}

// The snapshot a state file restores to.
kv::KitParams restored(const fs::path& file)
{
    KorvaneProcessor p;
    const std::string state = readText(file);
    // An EXPECT here, so the parameters are still returned and compared when the restore fails.
    EXPECT_TRUE(p.restoreState(state.data(), static_cast<int>(state.size()))) << file;
    return p.currentKitParams();
}

class VariationsCli : public kvclitest::CliFolderTest
{
protected:
    // A run's output: the seed line, the folder, then "Snare 01.wav", "Snare 01.korvane", ...
    struct Run
    {
        long long seed = 0;
        fs::path folder;
        std::vector<fs::path> wavs, states;
    };

    // Prepends the command name and runs it, which must succeed. The output is then split into the
    // seed, the folder and the files.
    Run variations(std::vector<std::string> args)
    {
        args.insert(args.begin(), "variations");
        const RunResult r = runOk(args);
        Run run;
        const auto lines = linesOf(r.out);
        EXPECT_GE(lines.size(), 2u) << r.out;
        if (lines.size() < 2)
            return run;
        EXPECT_EQ(lines[0].rfind("seed ", 0), 0u) << r.out;
        // Skips the five characters of "seed " to reach the number.
        run.seed = std::stoll(lines[0].substr(5));
        run.folder = lines[1];
        for (size_t i = 2; i < lines.size(); ++i)
            (fs::path(lines[i]).extension() == ".wav" ? run.wavs : run.states).push_back(lines[i]);
        return run;
    }
};

TEST_F(VariationsCli, CandidatesAreThePanelsAndRestoreExactly)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        kv::gen::VariationRequest request;
    };
    kv::gen::VariationRequest mutate;
    mutate.inst = kv::Inst::snare;
    mutate.seed = 11;
    mutate.amount = 0.8f;
    kv::gen::VariationRequest fresh = mutate;
    fresh.mode = kv::gen::VariationMode::fresh;
    // Fresh mode is given no --amount, because the CLI refuses one (see the bad options test), so
    // the library is asked with the default amount.
    fresh.amount = kv::gen::kDefaultAmount;
    kv::gen::VariationRequest locked = mutate;
    locked.amount = 1.0f;
    // lock returns the set itself, so the calls chain and both pitch and decay are locked.
    locked.locks.lock(kv::LockGroup::pitch).lock(kv::LockGroup::decay);
    const Case cases[] = {
        { "mutate", { "--amount", "0.8" }, mutate },
        { "fresh", { "--mode", "fresh" }, fresh },
        { "locked", { "--amount", "1", "--lock", "pitch", "--lock", "decay" }, locked },
    };

    // The start sound as the processor holds it.
    KorvaneProcessor start;
    start.setCurrentProgram(programOf("909"));
    const kv::KitParams startParams = start.currentKitParams();
    // The index of the snare instrument, which addresses its slots in a KitParams.
    const int snare = kv::instIndex(kv::Inst::snare);

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "--inst", "snare", "--kit", "909", "--seed", "11", "--count", "3",
                                        "--out", std::string("v-") + c.name };
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Run run = variations(args);
        EXPECT_EQ(run.seed, 11);
        ASSERT_EQ(run.wavs.size(), 3u);
        ASSERT_EQ(run.states.size(), 3u);
        EXPECT_EQ(run.wavs[0].filename(), "Snare 01.wav");
        EXPECT_EQ(run.states[2].filename(), "Snare 03.korvane");

        // The library's three candidates, built from the start sound's snare positions with the
        // same request the CLI options describe.
        const auto expected = kv::gen::variations(c.request, start.instrumentPositions(snare), 3);
        for (size_t i = 0; i < 3; ++i)
        {
            SCOPED_TRACE(i);
            // The full expected snapshot is the start's parameters with only the snare's positions
            // replaced by the candidate's.
            const kv::KitParams want = kv::gen::withPositions(startParams, kv::Inst::snare, expected[i]);
            const kv::KitParams got = restored(run.states[i]);
            int changed = 0;
            // Every slot is compared, so the other instruments must also stay at the start's
            // values. changed counts the slots that differ from the start.
            for (int s = 0; s < kv::kNumKitSlots; ++s)
            {
                EXPECT_EQ(got[s], want[s]) << "slot " << s;
                changed += got[s] != startParams[s];
            }
            EXPECT_GT(changed, 0) << "the candidate is the start sound";

            // Locked groups keep the start's values.
            const auto& defs = kv::kitDefs()[static_cast<size_t>(snare)].params;
            for (size_t k = 0; k < defs.size(); ++k)
            {
                // For example, parameter k = 2 of instrument 1 is slot kSlotsPerInst + 2.
                const int slot = snare * kv::kSlotsPerInst + static_cast<int>(k);
                if (c.request.locks.isLocked(defs[k].group))
                {
                    EXPECT_EQ(got[slot], startParams[slot]) << defs[k].id;
                }
            }
        }
    }
}

TEST_F(VariationsCli, TheSameSeedWritesTheSameFilesInANewFolder)
{
    // Without --seed a random one is printed; given back, it repeats the set.
    const Run first = variations({ "--inst", "clap", "--count", "2", "--out", "v" });
    // The same --out "v" is given again, but the run must pick a new folder, as the next check
    // shows.
    const Run second = variations({ "--inst", "clap", "--count", "2", "--seed", std::to_string(first.seed), "--out", "v" });
    EXPECT_NE(first.folder, second.folder);
    ASSERT_EQ(first.wavs.size(), 2u);
    ASSERT_EQ(second.wavs.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(readText(first.wavs[i]) == readText(second.wavs[i])) << first.wavs[i];
        EXPECT_TRUE(readText(first.states[i]) == readText(second.states[i])) << first.states[i];
    }
    // The two candidates within one set must differ, so matching sets are not just the same sound
    // twice.
    EXPECT_FALSE(readText(first.wavs[0]) == readText(first.wavs[1])) << "two candidates sound the same";

    // Another seed, another set.
    const Run other = variations({ "--inst", "clap", "--count", "1", "--seed", std::to_string(first.seed + 1), "--out", "v" });
    ASSERT_EQ(other.wavs.size(), 1u);
    EXPECT_FALSE(readText(other.wavs[0]) == readText(first.wavs[0]));
}

TEST_F(VariationsCli, BadOptionsExitWith2AndWriteNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
    };
    // Each case breaks exactly one rule, from missing options to out-of-range values and a bad
    // --set.
    const Case cases[] = {
        { "no instrument", { "--out", "v" } },
        { "unknown instrument", { "--inst", "cowbell", "--out", "v" } },
        { "no folder", { "--inst", "kick" } },
        { "breed has no parents here", { "--inst", "kick", "--mode", "breed", "--out", "v" } },
        { "unknown mode", { "--inst", "kick", "--mode", "wild", "--out", "v" } },
        { "amount above 1", { "--inst", "kick", "--amount", "1.5", "--out", "v" } },
        { "amount not a number", { "--inst", "kick", "--amount", "lots", "--out", "v" } },
        { "amount for fresh sounds", { "--inst", "kick", "--mode", "fresh", "--amount", "0.2", "--out", "v" } },
        { "unknown lock", { "--inst", "kick", "--lock", "tune", "--out", "v" } },
        { "count 0", { "--inst", "kick", "--count", "0", "--out", "v" } },
        { "count too large", { "--inst", "kick", "--count", "1000", "--out", "v" } },
        { "seed not a number", { "--inst", "kick", "--seed", "x", "--out", "v" } },
        { "bad sound", { "--inst", "kick", "--set", "kick_decay=99", "--out", "v" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "variations");
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The CLI runs in work, so an empty work folder shows that no output folder or file was
        // made.
        EXPECT_TRUE(fs::is_empty(work)) << "a refused run wrote something";
    }
}

} // namespace
