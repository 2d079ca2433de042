// The export format on the command line: --rate, --bits, --audio and --mono
// on every command that writes audio, the file type taken from -o's name, and
// the values refused with the accepted ones listed. The files are read by
// soxi (SoX), not by anything of ours.

#include "CliTestUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// soxi's "Key : value" lines for file.
std::map<std::string, std::string> soxi(const fs::path& file, const fs::path& logs)
{
    const fs::path out = logs / "soxi.txt";
    const std::string command = "soxi '" + file.string() + "' > '" + out.string() + "' 2>/dev/null";
    std::map<std::string, std::string> fields;
    if (std::system(command.c_str()) != 0)
        return fields;
    for (const auto& line : kvclitest::linesOf(readText(out)))
    {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        fields[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    return fields;
}

// Every file below folder whose name ends in extension.
std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& extension)
{
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == extension)
            found.push_back(e.path());
    return found;
}

class AudioFormatCli : public kvclitest::CliFolderTest
{
protected:
    // The file has rate, bits ("16-bit FLAC", "24-bit Signed Integer PCM"...) and channels.
    void expectFile(const fs::path& file, int rate, const std::string& encoding, int channels)
    {
        SCOPED_TRACE(file.string());
        auto f = soxi(file, logs);
        EXPECT_EQ(f["Sample Rate"], std::to_string(rate));
        EXPECT_EQ(f["Sample Encoding"], encoding);
        EXPECT_EQ(f["Channels"], std::to_string(channels));
    }

    // work/pattern.mid, made by csvmidi from the tests' pattern.
    std::string pattern()
    {
        const fs::path out = work / "pattern.mid";
        const std::string command = "csvmidi '" + std::string(KORVANE_TESTS_DIR) + "/cli/midi/pattern.csv' '" + out.string()
                                    + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return out.string();
    }
};

} // namespace

// Each command takes the options and writes what they ask for: rendered at
// 44.1 kHz, 16-bit FLAC, and mono for the centred sounds (all of the 909's).
TEST_F(AudioFormatCli, EveryCommandWritesTheFormatItIsGiven)
{
    const std::vector<std::string> format { "--rate", "44100", "--bits", "16", "--audio", "flac", "--mono" };
    const auto with = [&](std::vector<std::string> args) {
        args.insert(args.end(), format.begin(), format.end());
        return args;
    };
    runOk(with({ "render", "--inst", "snare", "--kit", "909", "-o", "hit.flac" }));
    runOk(with({ "export", "--kit", "909", "--inst", "clap", "--count", "2", "--out", "x" }));
    runOk(with({ "export", "--kit", "909", "--kit-folder", "--out", "k" }));
    runOk(with({ "export", "--kit", "909", "--format", "sfz", "--layers", "1", "--round-robin", "1", "--out", "s" }));
    runOk(with({ "generate", "--inst", "kick", "--count", "2", "--seed", "3", "--out", "g" }));
    runOk(with({ "variations", "--inst", "tom", "--kit", "909", "--count", "2", "--seed", "5", "--out", "v" }));
    runOk(with({ "play", pattern(), "--kit", "909", "-o", "groove.flac", "--stems", "stems" }));
    // match -o: a target of the kit's own kick, matched briefly.
    runOk({ "render", "--inst", "kick", "--kit", "909", "-o", "target.wav" });
    runOk(with({ "match", "target.wav", "--inst", "kick", "--kit", "909", "--evals", "12", "-o", "matched.flac" }));

    EXPECT_TRUE(filesEndingIn(work, ".wav").size() == 1u) << "only the match's target is a WAV file";
    const auto flacs = filesEndingIn(work, ".flac");
    // render 1, export 2 + 6 + 11, generate 2, variations 2, play 1 + stems, match 1.
    EXPECT_GE(flacs.size(), 1u + 2 + 6 + 11 + 2 + 2 + 1 + 2 + 1);
    for (const auto& f : flacs)
        expectFile(f, 44100, "16-bit FLAC", 1);
    EXPECT_NE(readText(fs::path(filesEndingIn(work / "s", ".sfz").front())).find("sample=kick_v01_rr01.flac"), std::string::npos);
}

// Without --audio, -o's name says the type; without options, files are as
// they were: 48 kHz 24-bit stereo WAV.
TEST_F(AudioFormatCli, OutputNamesSayTheTypeAndDefaultsAreUnchanged)
{
    runOk({ "render", "--inst", "kick", "-o", "plain.wav" });
    expectFile(work / "plain.wav", 48000, "24-bit Signed Integer PCM", 2);
    runOk({ "render", "--inst", "kick", "--bits", "32", "-o", "float.aiff" });
    expectFile(work / "float.aiff", 48000, "32-bit Floating Point PCM", 2);
    runOk({ "render", "--inst", "kick", "--audio", "aiff", "-o", "no-extension" });
    expectFile(work / "no-extension", 48000, "24-bit Signed Integer PCM", 2);
    // Panned off the centre, a sound stays stereo with --mono.
    runOk({ "render", "--inst", "snare", "--set", "snare_pan=30 L", "--mono", "-o", "panned.flac" });
    expectFile(work / "panned.flac", 48000, "24-bit FLAC", 2);
    // render and play take any rate, as they always did.
    runOk({ "render", "--inst", "chat", "--rate", "22050", "-o", "low.wav" });
    expectFile(work / "low.wav", 22050, "24-bit Signed Integer PCM", 2);
    runOk({ "export", "--inst", "snare", "--out", "e" });
    const auto wavs = filesEndingIn(work / "e", ".wav");
    ASSERT_EQ(wavs.size(), 1u);
    expectFile(wavs.front(), 48000, "24-bit Signed Integer PCM", 2);
}

TEST_F(AudioFormatCli, ValuesThatCannotBeWrittenAreRefusedWithTheAcceptedOnes)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        { "rate the app does not offer", { "export", "--inst", "kick", "--rate", "22050", "--out", "o" },
          "--rate: 22050 is not 44100, 48000, 88200 or 96000" },
        { "rate not a number", { "generate", "--inst", "kick", "--count", "1", "--rate", "fast", "--out", "o" },
          "--rate: \"fast\" is not a whole number of Hz" },
        { "rate out of range", { "render", "--inst", "kick", "--rate", "500000", "-o", "x.wav" },
          "--rate: 500000 is outside 8000 .. 384000" },
        { "bits", { "variations", "--inst", "kick", "--bits", "20", "--out", "o" }, "--bits: \"20\" is not 16, 24 or 32" },
        { "file type", { "export", "--kit-folder", "--audio", "mp3", "--out", "o" }, "--audio: \"mp3\" is not wav, aiff or flac" },
        { "float FLAC", { "export", "--kit", "909", "--format", "hydrogen", "--audio", "flac", "--bits", "32", "--out", "o" },
          "FLAC holds 16- or 24-bit integer samples, not 32-bit float" },
        { "float FLAC by name", { "render", "--inst", "kick", "--bits", "32", "-o", "x.flac" }, "not 32-bit float" },
        { "name and --audio disagree", { "play", "none.mid", "--audio", "flac", "-o", "x.wav" },
          "x.wav: the name is that of a WAV file, but --audio is flac" },
        { "match rate", { "match", "target.wav", "--rate", "44000" }, "--rate: 44000 is not 44100, 48000, 88200 or 96000" },
        { "mono takes no value", { "render", "--inst", "kick", "--mono=yes", "-o", "x.wav" }, "--mono" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(kvclitest::linesOf(r.err).size(), 1u) << r.err;
        EXPECT_EQ(r.out, "") << "nothing is printed before the refusal";
        EXPECT_TRUE(fs::is_empty(work)) << "nothing is written";
    }
}
