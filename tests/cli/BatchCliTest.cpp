// korvane-cli's processor-driven commands (kits, show, export, generate) and
// the sound options they share, run as a subprocess and checked against a
// KorvaneProcessor driven the same way in the test.

#include "CliTestUtils.h"
#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "model/Catalogue.h"
#include "model/ParamLayout.h"
#include "model/Presets.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kvclitest::linesOf;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// One line of "show": the id, the plain value as printed and the host's text.
struct Shown
{
    // The plain number: 1 for "on", 0 for "off", otherwise what strtod reads from the first word
    // after the id. strtod stops at the unit, so "0.45 s" gives 0.45, and a word that is no number
    // gives 0.
    double value = 0.0;
    std::string valueText; // the value column as printed, unit included
    std::string text;      // the display text, without its quotes
};

// Reads the output of "show". A parameter line starts with two spaces, then holds the id, the
// value with its unit and the host text in double quotes. A line with kick_decay, 0.45 s and "450
// ms" gives value 0.45, valueText "0.45 s" and text "450 ms". Other lines are skipped, and a later
// line with the same id replaces an earlier one.
std::map<std::string, Shown> parseShow(const std::string& out)
{
    std::map<std::string, Shown> params;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
    {
        if (line.rfind("  ", 0) != 0)
            continue; // a group heading
        std::istringstream words(line);
        std::string id, value;
        // operator>> splits on white space, so value holds only the first word after the id: the
        // number or on/off, never its unit.
        words >> id >> value;
        Shown s;
        s.value = value == "on" ? 1.0 : value == "off" ? 0.0 : std::strtod(value.c_str(), nullptr);
        const auto q1 = line.find('"');
        const auto q2 = line.rfind('"');
        // valueText runs from where the value word first appears up to the first quote; with no
        // quote, q1 is npos and substr takes the rest of the line.
        s.valueText = line.substr(line.find(value), q1 - line.find(value));
        while (!s.valueText.empty() && s.valueText.back() == ' ')
            s.valueText.pop_back();
        // A line with fewer than two quotes leaves text empty.
        s.text = q1 != std::string::npos && q2 > q1 ? line.substr(q1 + 1, q2 - q1 - 1) : std::string();
        params[id] = s;
    }
    return params;
}

// Parameter values of a processor, by id, in the host's normalised form.
std::map<std::string, float> normalisedValues(KorvaneProcessor& p)
{
    // Keyed by paramID; the cast skips any parameter without an ID. getValue gives the 0..1 form,
    // so a difference measured here is a fraction of each parameter's range, whatever its unit.
    std::map<std::string, float> values;
    for (auto* param : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(param))
            values[withId->paramID.toStdString()] = param->getValue();
    return values;
}

void setPlain(KorvaneProcessor& p, const char* id, float value)
{
    // Converts the plain value (seconds, semitones, dB) to the host's 0..1 form before setting it.
    // An unknown id records a fatal failure and returns from setPlain only, leaving the processor
    // as it was.
    auto* param = p.parameters.getParameter(id);
    ASSERT_NE(param, nullptr) << id;
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

bool loadStateFile(KorvaneProcessor& p, const fs::path& file)
{
    // False only when readText gives no bytes; setStateInformation's outcome is not looked at, so
    // any file holding bytes counts as loaded here.
    const std::string data = readText(file);
    if (data.empty())
        return false;
    p.setStateInformation(data.data(), static_cast<int>(data.size()));
    return true;
}

// Every file below dir, as a path relative to it with export time stamps
// ("20261213-101500") replaced by "STAMP", mapped to its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& dir)
{
    // Compiled once for all calls. A stamp is eight digits, a dash and six digits, so exports made
    // by the processor and by the command line in different seconds still compare equal by name.
    static const std::regex stamp("[0-9]{8}-[0-9]{6}");
    std::map<std::string, std::string> files;
    // recursive_directory_iterator throws on a missing folder; an empty map instead lets a missing
    // export show up as a size mismatch.
    if (!fs::exists(dir))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[std::regex_replace(fs::relative(e.path(), dir).string(), stamp, "STAMP")] = readText(e.path());
    return files;
}

// The folders directly in dir, sorted by name.
std::vector<fs::path> foldersIn(const fs::path& dir)
{
    std::vector<fs::path> folders;
    if (fs::is_directory(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_directory())
                folders.push_back(e.path());
    // Sorted so that front() and the order of the folders do not depend on the order the file
    // system returns them in.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// The folder of a generate run: the only folder under its --out.
fs::path runFolderIn(const fs::path& out)
{
    const auto folders = foldersIn(out);
    EXPECT_EQ(folders.size(), 1u) << "generate runs in " << out;
    // With no folder it returns a path that does not exist, so later reads in it fail their checks
    // instead of indexing an empty vector.
    return folders.empty() ? out / "missing run folder" : folders.front();
}

// Everything below dir, folders as "name/", files with their bytes.
std::map<std::string, std::string> treeBelow(const fs::path& dir)
{
    // Folders are keyed with a trailing "/" and an empty value, so an empty folder left behind
    // makes two trees differ; a map of files alone would miss it. Throws when dir does not exist.
    std::map<std::string, std::string> tree;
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

class cliBatch : public kvclitest::CliFolderTest
{
protected:
    // Runs "show" with the given sound options and returns its parsed parameters.
    std::map<std::string, Shown> show(const std::vector<std::string>& soundArgs)
    {
        std::vector<std::string> args { "show" };
        args.insert(args.end(), soundArgs.begin(), soundArgs.end());
        return parseShow(runOk(args).out);
    }

    // Every file and folder below work, relative and sorted; it is empty only when nothing at all
    // was created there.
    std::vector<std::string> workContents() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(work))
            names.push_back(fs::relative(e.path(), work).string());
        std::sort(names.begin(), names.end());
        return names;
    }

};

// ---- kits and show ----------------------------------------------------------

TEST_F(cliBatch, KitsListsTheNineFactoryKitsWithProgramNumbers)
{
    const auto lines = linesOf(runOk({ "kits" }).out);
    // Nine presets. Each line is the program number, two spaces and the name, in kitPresets order,
    // so the number is the index setCurrentProgram takes (2 gives 909 below).
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "0  Default");
    EXPECT_EQ(lines[2], "2  909");
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::to_string(i) + "  " + kv::kitPresets()[i].name);
}

TEST_F(cliBatch, ShowListsEveryParameterOf909WithItsHostText)
{
    const RunResult r = runOk({ "show", "--kit", "909" });
    const auto params = parseShow(r.out);
    EXPECT_EQ(params.size(), 103u);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 103 + 6 + 1); // + six instrument headings, one bus

    struct Expected { const char* id; const char* value; const char* text; };
    // The value column keeps the plain number with the unit show prints (0.45 s), while the quoted
    // text is the host's own (450 ms). A switch prints on/off, but its text is On/Off.
    const Expected expected[] = {
        { "kick_decay", "0.45 s", "450 ms" },
        { "kick_blend", "0", "Synth" },
        { "kick_pitchAmt", "36 st", "+36.0 st" },
        { "snare_tune", "2 st", "+2.0 st" },
        { "clap_bursts", "3", "3" },
        { "clap_spread", "8 ms", "8.0 ms" },
        { "snare_pan", "0", "C" },
        { "outGain", "0 dB", "0.0 dB" },
        { "normalize", "on", "On" },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(e.id);
        ASSERT_EQ(params.count(e.id), 1u);
        EXPECT_EQ(params.at(e.id).valueText, e.value);
        EXPECT_EQ(params.at(e.id).text, e.text);
    }

    // Every text is the one the host parameter gives for the same kit.
    KorvaneProcessor p;
    // Program 2 is 909, the kit show was given, so each parameter's host text must equal show's
    // quoted text, and every parameter must be listed.
    p.setCurrentProgram(2);
    ASSERT_EQ(p.getProgramName(2), "909");
    for (auto* param : p.getParameters())
    {
        const auto id = dynamic_cast<juce::AudioProcessorParameterWithID*>(param)->paramID.toStdString();
        ASSERT_EQ(params.count(id), 1u) << id;
        EXPECT_EQ(params.at(id).text, param->getCurrentValueAsText().toStdString()) << id;
    }

    // One instrument only.
    const auto snare = parseShow(runOk({ "show", "--kit", "909", "--inst", "snare" }).out);
    // Index 1 of kitDefs is the snare, so exactly its parameters are listed, each with the
    // "snare_" prefix.
    EXPECT_EQ(snare.size(), kv::kitDefs()[1].params.size());
    for (const auto& [id, s] : snare)
        EXPECT_EQ(id.rfind("snare_", 0), 0u) << id;
}

// ---- --set with value texts ----------------------------------------------------

TEST_F(cliBatch, SetReadsValueTextsAsTheHostDoes)
{
    struct Case { const char* set; const char* id; double plain; const char* text; };
    // Each text is read the way the host reads value texts. "30 L" is left of centre and so
    // negative, -0.3; "nat" alone is full Natural, 1.0. A percentage maps onto the parameter's own
    // range, so -25% is -0.25 on a bipolar -1 .. 1 range.
    const Case cases[] = {
        { "kick_decay=300ms", "kick_decay", 0.3, "300 ms" },
        { "kick_decay=1.5 s", "kick_decay", 1.5, "1.50 s" },
        { "snare_pan=30 L", "snare_pan", -0.3, "30 L" },
        { "snare_pan=C", "snare_pan", 0.0, "C" },
        { "tom_blend=nat", "tom_blend", 1.0, "Natural" },
        { "tom_blend=40% nat", "tom_blend", 0.4, "40% nat" },
        { "kick_color=-25%", "kick_color", -0.25, "-25%" },  // bipolar range: -1 .. 1
        { "kick_drive=40%", "kick_drive", 0.4, "40%" },      // non-bipolar: 0 .. 1
        { "snare_tune=+3 st", "snare_tune", 3.0, "+3.0 st" },
        { "outGain=-6dB", "outGain", -6.0, "-6.0 dB" },
        { "normalize=off", "normalize", 0.0, "Off" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.set);
        const auto params = show({ "--set", c.set });
        ASSERT_EQ(params.count(c.id), 1u);
        EXPECT_NEAR(params.at(c.id).value, c.plain, 1e-4);
        EXPECT_EQ(params.at(c.id).text, c.text);
    }
}

TEST_F(cliBatch, RenderTakesAValueTextAsItsPlainNumber)
{
    // 32-bit float samples keep differences smaller than a 24-bit step, so equal bytes show that
    // "300ms" and "-25%" gave the same render as 0.3 and -0.25.
    runOk({ "render", "--inst", "kick", "--bits", "32", "--set", "kick_decay=300ms", "--set", "kick_color=-25%",
            "-o", "text.wav" });
    runOk({ "render", "--inst", "kick", "--bits", "32", "--set", "kick_decay=0.3", "--set", "kick_color=-0.25",
            "-o", "plain.wav" });
    const std::string text = readText(work / "text.wav");
    // The size check comes first, so two empty or missing files cannot pass as equal.
    EXPECT_GT(text.size(), 1000u);
    EXPECT_TRUE(text == readText(work / "plain.wav"));
}

// ---- state files ----------------------------------------------------------------

TEST_F(cliBatch, GeneratedStateLoadsBackWithTheSameValues)
{
    runOk({ "generate", "--kit", "Lo-Fi Tape", "--inst", "snare", "--count", "2", "--seed", "3", "--out", "gen" });
    // generate writes into a new run folder under --out; runFolderIn finds that single folder.
    const fs::path gen = runFolderIn(work / "gen");
    const fs::path state = gen / "Snare 02.korvane";
    ASSERT_TRUE(fs::exists(state));

    // The values stored in the block, read as the host reads them.
    const std::string block = readText(state);
    // getXmlFromBinary reads the frame getStateInformation writes; each PARAM child holds one
    // parameter's id and its stored plain value.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.data(), static_cast<int>(block.size()));
    ASSERT_NE(xml, nullptr);
    std::map<std::string, double> stored;
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        stored[child->getStringAttribute("id").toStdString()] = child->getDoubleAttribute("value");
    ASSERT_EQ(stored.size(), 103u);

    const auto shown = show({ "--state", state.string() });
    ASSERT_EQ(shown.size(), 103u);
    for (const auto& [id, value] : stored)
    {
        ASSERT_EQ(shown.count(id), 1u) << id;
        // The tolerance is 1e-5 up to magnitude 1, then 1e-5 of the value, e.g. 0.02 for a stored
        // 2000.
        EXPECT_NEAR(shown.at(id).value, value, 1e-5 * std::max(1.0, std::fabs(value))) << id;
    }
    // The generated sound differs from the kit it started from.
    const auto kit = show({ "--kit", "Lo-Fi Tape" });
    // Counts the parameters that moved more than 1e-6 from the starting kit; more than three must
    // have moved.
    int changed = 0;
    for (const auto& [id, s] : kit)
        changed += std::fabs(s.value - shown.at(id).value) > 1e-6 ? 1 : 0;
    EXPECT_GT(changed, 3);

    // Exporting from the state gives the generated WAV, byte for byte.
    runOk({ "export", "--state", state.string(), "--inst", "snare", "--out", "exp" });
    const auto exported = filesBelow(work / "exp");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_TRUE(exported.begin()->second == readText(gen / "Snare 02.wav"));
}

TEST_F(cliBatch, RenderWithAStateUsesItsStoredValues)
{
    runOk({ "generate", "--inst", "tom", "--count", "1", "--seed", "11", "--out", "gen" });
    const fs::path state = runFolderIn(work / "gen") / "Tom 01.korvane";

    // Every stored value given by --set instead gives the same render.
    std::vector<std::string> args { "render", "--inst", "tom", "--bits", "32", "-o", "sets.wav" };
    const std::string block = readText(state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.data(), static_cast<int>(block.size()));
    ASSERT_NE(xml, nullptr);
    // Every stored parameter except the normalize switch is passed as "--set=id=value" with the
    // stored text; the render with these must equal the render with the state.
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
        if (child->getStringAttribute("id") != kv::kNormalizeId)
            args.push_back("--set=" + child->getStringAttribute("id").toStdString() + "="
                           + child->getStringAttribute("value").toStdString());
    runOk(args);
    runOk({ "render", "--inst", "tom", "--bits", "32", "--state", state.string(), "-o", "state.wav" });
    EXPECT_TRUE(readText(work / "state.wav") == readText(work / "sets.wav"));
    // A render of the default kit must differ, so the state really changed the sound.
    runOk({ "render", "--inst", "tom", "--bits", "32", "-o", "plain.wav" });
    EXPECT_TRUE(readText(work / "state.wav") != readText(work / "plain.wav"));
}

// ---- export ---------------------------------------------------------------------

TEST_F(cliBatch, ExportWritesExactlyWhatTheProcessorWrites)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int inst;   // -1: the kit folder
        // The number of round-robin files expected; unused for the kit folder, which is checked
        // for six files, one per instrument.
        int count;
        bool normalize;
    };
    const Case cases[] = {
        { "single hit", { "--inst", "snare" }, 1, 1, true },
        { "round robin", { "--inst", "clap", "--count", "3" }, 2, 3, true },
        { "kit folder, not normalised", { "--kit-folder", "--no-normalize" }, -1, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // mine lies under root, outside work, and theirs under work. The processor writes mine
        // with the same settings the command line is given as text.
        const fs::path mine = root / (std::string("proc-") + c.name);
        const fs::path theirs = work / (std::string("cli-") + c.name);

        KorvaneProcessor p;
        p.setCurrentProgram(2); // "909"
        // Plain values matching the --set texts below: 0.3 for "300ms", -0.3 for "30 L", 0.7 for
        // "glue=0.7".
        setPlain(p, "snare_decay", 0.3f);
        setPlain(p, "clap_pan", -0.3f);
        setPlain(p, "glue", 0.7f);
        // The processor's normalize follows --no-normalize, which only the kit folder case passes.
        setPlain(p, kv::kNormalizeId, c.normalize ? 1.0f : 0.0f);
        const juce::File out(mine.string());
        // The processor's own stamp, made now; filesBelow replaces the stamps in names, so a
        // different stamp from the command line does not matter.
        const juce::String stamp = kvexport::timeStamp();
        const juce::File expected
            = (c.inst < 0 ? kvexport::exportKit(p.currentKitParams(), p.currentKitName(), out, p.normalizeExports(), stamp)
                          : kvexport::exportHit(p.currentKitParams(), p.currentKitName(), c.inst, c.count, out,
                                                p.normalizeExports(), stamp))
                  .written;
        ASSERT_NE(expected, juce::File());

        std::vector<std::string> args { "export", "--kit", "909", "--set", "snare_decay=300ms", "--set",
                                        "clap_pan=30 L", "--set", "glue=0.7", "--out", theirs.string() };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runOk(args);

        const auto want = filesBelow(mine);
        const auto got = filesBelow(theirs);
        ASSERT_EQ(want.size(), c.inst < 0 ? 6u : static_cast<size_t>(c.count));
        ASSERT_EQ(got.size(), want.size());
        // Both maps are sorted by path and their sizes are asserted equal, so walking them in step
        // pairs each processor file with the command line's file at the same place.
        for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g)
        {
            EXPECT_EQ(g->first, w->first);
            EXPECT_TRUE(g->second == w->second) << g->first << " differs";
        }

        // One printed line per written file, each naming a file that exists.
        const auto lines = linesOf(r.out);
        EXPECT_EQ(lines.size(), want.size());
        for (const auto& l : lines)
            EXPECT_TRUE(fs::is_regular_file(l)) << l;
    }
}

// ---- generate -------------------------------------------------------------------

TEST_F(cliBatch, GenerateWithASeedIsReproducible)
{
    const RunResult a = runOk({ "generate", "--inst", "kick", "--count", "3", "--seed", "7", "--out", "a" });
    runOk({ "generate", "--inst", "kick", "--count", "3", "--seed", "7", "--out", "b" });
    // With no --seed the run is random, so its first kick is expected to differ from the seeded
    // one.
    runOk({ "generate", "--inst", "kick", "--count", "3", "--out", "c" }); // no seed: random

    const fs::path runA = runFolderIn(work / "a");
    const auto first = filesBelow(runA);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : first)
        names.push_back(name);
    // The names come in map order; each sound has a WAV and a state.
    EXPECT_EQ(names, (std::vector<std::string> { "Kick 01.korvane", "Kick 01.wav", "Kick 02.korvane", "Kick 02.wav",
                                                 "Kick 03.korvane", "Kick 03.wav" }));
    // Same seed, same bytes: the two runs' files are compared after stamps in their paths are
    // replaced.
    EXPECT_TRUE(first == filesBelow(runFolderIn(work / "b")));

    // The run's folder first, then every file in the order written.
    const auto lines = linesOf(a.out);
    // Seven lines: the run folder, then the six files. The first file is Kick 01.wav and the last
    // is the third state.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(fs::path(lines[0]), runA);
    EXPECT_EQ(fs::path(lines[1]), runA / "Kick 01.wav");
    EXPECT_EQ(fs::path(lines[6]), runA / "Kick 03.korvane");

    // The sounds of a batch differ, and another batch differs again.
    EXPECT_TRUE(first.at("Kick 01.wav") != first.at("Kick 02.wav"));
    EXPECT_TRUE(first.at("Kick 02.wav") != first.at("Kick 03.wav"));
    EXPECT_TRUE(first.at("Kick 01.wav") != filesBelow(runFolderIn(work / "c")).at("Kick 01.wav"));

    // Each state restores the sound of the WAV beside it.
    for (const char* n : { "01", "02", "03" })
    {
        KorvaneProcessor p;
        ASSERT_TRUE(loadStateFile(p, runA / (std::string("Kick ") + n + ".korvane")));
        // Kick is instrument 0. One file is written into root/check/<n> from the restored
        // parameters and the processor's normalize setting, and it must match the generated WAV.
        const juce::File f = kvexport::exportHit(p.currentKitParams(), p.currentKitName(), 0, 1,
                                                 juce::File((root / "check" / n).string()), p.normalizeExports(),
                                                 kvexport::timeStamp())
                                 .written;
        ASSERT_NE(f, juce::File());
        EXPECT_TRUE(readText(f.getFullPathName().toStdString()) == first.at(std::string("Kick ") + n + ".wav")) << n;
    }
}

TEST_F(cliBatch, MutateStaysNearTheSound)
{
    runOk({ "generate", "--kit", "909", "--set", "tom_decay=0.8", "--inst", "tom", "--count", "4", "--mutate",
            "--seed", "5", "--out", "m" });

    // The starting sound as generate saw it: 909 with tom_decay at 0.8.
    KorvaneProcessor start;
    start.setCurrentProgram(2);
    setPlain(start, "tom_decay", 0.8f);
    const auto before = normalisedValues(start);
    const fs::path m = runFolderIn(work / "m");

    for (const char* n : { "01", "02", "03", "04" })
    {
        SCOPED_TRACE(n);
        KorvaneProcessor p;
        ASSERT_TRUE(loadStateFile(p, m / (std::string("Tom ") + n + ".korvane")));
        const auto after = normalisedValues(p);
        int moved = 0;
        for (const auto& [id, v] : before)
        {
            const float d = std::fabs(after.at(id) - v);
            // Only tom_ parameters other than level and pan may move, each by at most 0.12 of its
            // range; the 1e-5 allows for float rounding through the state.
            if (id.rfind("tom_", 0) == 0 && id != "tom_level" && id != "tom_pan")
            {
                EXPECT_LE(d, 0.12f + 1e-5f) << id;
                moved += d > 1e-6f ? 1 : 0;
            }
            else
            {
                EXPECT_LE(d, 1e-5f) << id; // other instruments, level, pan and the bus stay
            }
        }
        // In each of the four states, more than three of them must actually move.
        EXPECT_GT(moved, 3);
    }
}

TEST_F(cliBatch, EveryRunWritesANewFolderAndReplacesNothing)
{
    // What an earlier version wrote straight into the folder, and a file of
    // the user's: neither may be touched.
    fs::create_directories(work / "g");
    { std::ofstream(work / "g" / "Kick 01.wav") << "an older sound"; }
    { std::ofstream(work / "g" / "notes.txt") << "mine"; }
    // Taken before the runs, so the older WAV and notes.txt can be checked byte for byte at the
    // end.
    const auto before = treeBelow(work / "g");

    const RunResult first = runOk({ "generate", "--inst", "kick", "--count", "2", "--seed", "4", "--out", "g" });
    const RunResult second = runOk({ "generate", "--inst", "kick", "--count", "2", "--seed", "4", "--out", "g" });

    const auto folders = foldersIn(work / "g");
    ASSERT_EQ(folders.size(), 2u);
    // A run folder name is "Kick", a space and a time stamp, then optionally a space and a number
    // in brackets when that name is taken.
    const std::regex name("Kick [0-9]{8}-[0-9]{6}( \\([0-9]+\\))?");
    for (const auto& f : folders)
        EXPECT_TRUE(std::regex_match(f.filename().string(), name)) << f;
    // Each run printed its own folder first.
    const fs::path a = linesOf(first.out).at(0);
    const fs::path b = linesOf(second.out).at(0);
    EXPECT_NE(a, b);
    EXPECT_EQ(std::set<fs::path>({ a, b }), std::set<fs::path>(folders.begin(), folders.end()));
    // Within the same second the second run takes the free name after the first.
    if (b.filename().string().rfind(a.filename().string(), 0) == 0)
    {
        EXPECT_EQ(b.filename().string(), a.filename().string() + " (2)");
    }

    // Both batches are there, complete and the same: the seed still decides the files.
    EXPECT_EQ(filesBelow(a).size(), 4u);
    // The seed alone decides the bytes: two sounds and two states in each folder, equal in both.
    EXPECT_TRUE(filesBelow(a) == filesBelow(b));
    for (const auto& [file, bytes] : before)
        EXPECT_EQ(readText(work / "g" / file), bytes) << file;
}

TEST_F(cliBatch, AFailingRunRemovesOnlyWhatItCreated)
{
    // A first run; its file sizes (the same for the same seed) tell where a
    // second run can be made to fail part-way.
    const std::vector<std::string> args { "generate", "--inst", "tom", "--count", "6", "--seed", "21", "--out", "g" };
    runOk(args);
    const fs::path firstRun = runFolderIn(work / "g");
    std::vector<uintmax_t> wavSizes;
    uintmax_t stateSize = 0;
    for (int i = 1; i <= 6; ++i)
    {
        const std::string n = std::string("Tom 0") + std::to_string(i);
        wavSizes.push_back(fs::file_size(firstRun / (n + ".wav")));
        stateSize = std::max(stateSize, fs::file_size(firstRun / (n + ".korvane")));
    }
    // The first sound k larger than every one before it: with a file size
    // limit of the largest before it, sounds 1 .. k-1 and their states are
    // written and sound k fails.
    size_t k = 1;
    // Advances while sound k is no larger than every sound before it. Example: sizes 500, 400, 700
    // give k = 2 and a limit of 500, so sounds 1 and 2 are written and sound 3 fails.
    while (k < wavSizes.size() && wavSizes[k] <= *std::max_element(wavSizes.begin(), wavSizes.begin() + static_cast<long>(k)))
        ++k;
    ASSERT_LT(k, wavSizes.size()) << "the first sound of this seed is the longest; choose another seed";
    ASSERT_GE(k, 2u) << "choose a seed whose first two sounds are written before the failure";
    const uintmax_t limit = *std::max_element(wavSizes.begin(), wavSizes.begin() + static_cast<long>(k));
    // Every state fits under the limit, so only a WAV can fail, and the failure falls on sound k +
    // 1.
    ASSERT_LT(stateSize, limit);

    { std::ofstream(work / "g" / "notes.txt") << "mine"; }
    // The tree holding the first run and notes.txt, taken once; every failing run must leave it
    // exactly so.
    const auto before = treeBelow(work);

    struct Case
    {
        const char* name;
        std::string out;
    };
    const Case cases[] = {
        { "into the folder of the first run's", "g" },
        { "into folders the run makes", "g/new/deeper" }, // both made by the run, both removed again
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> failing = args;
        // The last argument is --out's value, so only the output folder changes between cases.
        failing.back() = c.out;
        kvclitest::RunSetup setup;
        setup.fileSizeLimit = static_cast<rlim_t>(limit);
        const RunResult r = run(failing, setup);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        // It did write sounds before the failure (printed), all gone again.
        EXPECT_NE(r.out.find("Tom 0" + std::to_string(k) + ".korvane"), std::string::npos) << r.out;
        // This covers g/new and g/new/deeper as well: folders the run made must be removed too.
        EXPECT_TRUE(treeBelow(work) == before) << "the work folder changed";
    }
}

// ---- bad input ------------------------------------------------------------------

TEST_F(cliBatch, BadInputFailsWithItsExitCodeAndLeavesNoFile)
{
    // Inputs live outside the work folder, which must stay empty.
    const fs::path inputs = root / "inputs";
    fs::create_directories(inputs);
    // junk holds text that is not a state frame, and empty holds no bytes; both must be refused as
    // "not a Korvane state".
    const std::string junk = (inputs / "junk.korvane").string();
    { std::ofstream(junk) << "not a state"; }
    const std::string empty = (inputs / "empty.korvane").string();
    { std::ofstream(empty) << ""; }
    const std::string blocker = (inputs / "blocker").string(); // a file where a folder is needed
    { std::ofstream(blocker) << "x"; }
    // A path below a regular file, so no folder can be made there.
    const std::string underFile = blocker + "/out";

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* mention;
    };
    // Exit code 2 is for arguments or input refused before anything is written, and 1 for a
    // failure while writing, as these cases expect.
    const Case cases[] = {
        { "kits with an argument", { "kits", "--all" }, 2, "--all" },
        { "show: unknown instrument", { "show", "--inst", "cowbell" }, 2, "cowbell" },
        { "show: unknown kit", { "show", "--kit", "Polka" }, 2, "Polka" },
        { "show: missing state file", { "show", "--state", "missing.korvane" }, 2, "missing.korvane" },
        { "show: not a state", { "show", "--state", junk }, 2, "not a Korvane state" },
        { "show: empty state", { "show", "--state", empty }, 2, "not a Korvane state" },
        { "set: text above range", { "show", "--set", "kick_decay=9s" }, 2, "0.08 .. 3" },
        { "set: pan beyond full", { "show", "--set", "snare_pan=150 L" }, 2, "-1 .. 1" },
        { "set: unknown word", { "show", "--set", "tom_blend=maybe" }, 2, "maybe" },
        { "set: foreign unit", { "show", "--set", "kick_decay=3 st" }, 2, "kick_decay" },
        { "set: bad switch", { "show", "--set", "normalize=maybe" }, 2, "normalize" },
        { "set: unknown id", { "show", "--set", "kick_wobble=1" }, 2, "kick_wobble" },
        { "export: no instrument", { "export", "--kit", "909" }, 2, "--inst" },
        { "export: kit folder and instrument", { "export", "--kit-folder", "--inst", "kick" }, 2, "--kit-folder" },
        { "export: zero count", { "export", "--inst", "kick", "--count", "0", "--out", "o" }, 2, "--count" },
        { "export: not a state", { "export", "--inst", "kick", "--state", junk, "--out", "o" }, 2, "not a Korvane state" },
        { "export: bad value", { "export", "--inst", "kick", "--set", "kick_decay=5000ms", "--out", "o" }, 2, "0.08 .. 3" },
        { "export: out is a file", { "export", "--inst", "kick", "--out", blocker }, 1, "not a folder" },
        { "export: folder cannot be made", { "export", "--inst", "kick", "--count", "3", "--out", underFile }, 1, "cannot write" },
        { "export kit: folder cannot be made", { "export", "--kit-folder", "--out", underFile }, 1, "cannot write" },
        { "generate: no count", { "generate", "--inst", "kick", "--out", "o" }, 2, "--count" },
        { "generate: no instrument", { "generate", "--count", "2", "--out", "o" }, 2, "--inst" },
        { "generate: bad seed", { "generate", "--inst", "kick", "--count", "2", "--seed", "x", "--out", "o" }, 2, "--seed" },
        { "generate: count too large", { "generate", "--inst", "kick", "--count", "5000", "--out", "o" }, 2, "--count" },
        { "generate: folder cannot be made", { "generate", "--inst", "kick", "--count", "2", "--out", underFile }, 1, "cannot" },
        { "render: not a state", { "render", "--inst", "kick", "--state", junk, "-o", "x.wav" }, 2, "not a Korvane state" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // gtest evaluates the streamed message only on failure, so front() is called only when
        // work is not empty.
        EXPECT_TRUE(workContents().empty()) << "left behind: " << workContents().front();
        // The blocker must still be a regular file: no run may replace or remove it.
        EXPECT_TRUE(fs::is_regular_file(blocker));
    }
}

} // namespace
