// "korvane-cli play" on MIDI files that csvmidi (Debian's midicsv) makes at
// test time from the CSV texts in tests/cli/midi: where and how the notes
// sound (against the engine's kit, driven directly), the length rules, the
// block size, the stems, and every way a MIDI file can be broken.

#include "CliTestUtils.h"
#include "engine/Kit.h"
#include "model/Presets.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

// The CSV texts beside this file.
const fs::path kMidiSources = fs::path(KORVANE_TESTS_DIR) / "cli" / "midi";
constexpr const char* kCsvMidi = "/usr/bin/csvmidi";

struct Audio
{
    int rate = 0;
    int bits = 0;
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// Decodes a stereo WAV file with JUCE's reader; 32-bit float files come back
// exactly as written.
std::optional<Audio> readWav(const fs::path& path)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileInputStream>(juce::File(path.string()));
    if (!stream->openedOk())
        return std::nullopt;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr || reader->numChannels != 2)
        return std::nullopt;
    const int n = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(2, std::max(n, 1));
    if (n > 0 && !reader->read(&buffer, 0, n, 0, true, true))
        return std::nullopt;
    Audio a;
    a.rate = static_cast<int>(reader->sampleRate);
    a.bits = static_cast<int>(reader->bitsPerSample);
    a.left.assign(buffer.getReadPointer(0), buffer.getReadPointer(0) + n);
    a.right.assign(buffer.getReadPointer(1), buffer.getReadPointer(1) + n);
    return a;
}

float peakOf(const Audio& a, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, a.size()); ++i)
        p = std::max({ p, std::fabs(a.left[i]), std::fabs(a.right[i]) });
    return p;
}

double energyOf(const Audio& a, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < std::min(to, a.size()); ++i)
        e += static_cast<double>(a.left[i]) * a.left[i] + static_cast<double>(a.right[i]) * a.right[i];
    return e;
}

// Upward zero crossings of the left channel in [from, to), per second.
double crossingRate(const Audio& a, size_t from, size_t to)
{
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (a.left[i - 1] < 0.0f && a.left[i] >= 0.0f)
            ++crossings;
    return crossings * static_cast<double>(a.rate) / static_cast<double>(to - from);
}

// ---- the engine's own render, for comparison -------------------------------

struct KitHit
{
    std::int64_t sample;
    kv::Inst inst;
    int velocity; // the MIDI byte
    float semitones;
};

// The snapshot the processor plays with a factory kit chosen.
kv::KitParams kitSnapshot(const std::string& kitName)
{
    KorvaneProcessor processor;
    const auto& presets = kv::kitPresets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (kitName == presets[i].name)
            processor.setCurrentProgram(static_cast<int>(i));
    return processor.currentKitParams();
}

// A fresh kit at rate, struck with hits at their samples, rendered for length samples.
Audio kitRender(const kv::KitParams& params, int rate, const std::vector<KitHit>& hits, size_t length)
{
    kv::Kit kit;
    kit.prepare(rate);
    kit.setParams(params);
    Audio a;
    a.rate = rate;
    a.left.assign(length, 0.0f);
    a.right.assign(length, 0.0f);
    std::int64_t cursor = 0;
    for (const auto& h : hits)
    {
        kit.process(a.left.data() + cursor, a.right.data() + cursor, static_cast<int>(h.sample - cursor));
        cursor = h.sample;
        kit.hit(h.inst, static_cast<float>(h.velocity) / 127.0f, h.semitones);
    }
    kit.process(a.left.data() + cursor, a.right.data() + cursor, static_cast<int>(length) - static_cast<int>(cursor));
    return a;
}

// ---- fixture ---------------------------------------------------------------

class PlayCli : public kvclitest::CliFolderTest
{
protected:
    // work/NAME.mid, made by csvmidi from midi/NAME.csv.
    std::string midi(const std::string& name)
    {
        const fs::path csv = kMidiSources / (name + ".csv");
        const fs::path out = work / (name + ".mid");
        EXPECT_TRUE(fs::exists(csv)) << csv;
        EXPECT_EQ(runProgram({ kCsvMidi, "-z", csv.string(), out.string() }), 0)
            << "csvmidi failed on " << csv << " (scripts/install-deps.sh installs midicsv): " << readText(logs / "csvmidi.txt");
        return out.filename().string();
    }

    std::string midiBytes(const std::string& name) { return readText(work / midi(name)); }

    void writeBytes(const std::string& file, const std::string& bytes)
    {
        std::ofstream(work / file, std::ios::binary) << bytes;
    }

    // Plays and reads back the output file; the run must succeed silently.
    Audio playOk(std::vector<std::string> args, const std::string& file = "out.wav")
    {
        args.insert(args.begin(), "play");
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        const auto wav = readWav(work / file);
        EXPECT_TRUE(wav.has_value()) << "cannot read " << file;
        return wav.value_or(Audio {});
    }

    std::vector<std::string> workContents(const fs::path& dir) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    int runProgram(std::vector<std::string> argv)
    {
        std::vector<char*> ptrs;
        for (auto& a : argv)
            ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        const fs::path log = logs / "csvmidi.txt";
        const pid_t pid = fork();
        if (pid == 0)
        {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(126);
            execv(ptrs[0], ptrs.data());
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// ---- notes: sample positions, velocity, note map ---------------------------

struct NoteCase
{
    const char* file;
    int rate;
    const char* length; // --length, seconds
    size_t frames;      // what that length is in samples
    std::vector<KitHit> hits;
};

TEST_F(PlayCli, NotesSoundAtTheirSamplesAsTheKitPlaysThem)
{
    using kv::Inst;
    const NoteCase cases[] = {
        // 120 bpm from a tempo track: beat two is 0.5 s.
        { "kick-on-beat-two", 48000, "1", 48000, { { 24000, Inst::kick, 100, 0.0f } } },
        // 100 bpm, 96 ticks per quarter: tick 150 is 0.9375 s, 41343.75
        // samples at 44.1 kHz, to the nearest sample.
        { "kick-100bpm", 48000, "1.2", 57600, { { 45000, Inst::kick, 127, 0.0f } } },
        { "kick-100bpm", 44100, "1.2", 52920, { { 41344, Inst::kick, 127, 0.0f } } },
        // No tempo event: 120 bpm. Tick 1 of 24 per quarter is 1/48 s; 0.75 s
        // is 16537.5 samples at 22.05 kHz, a half rounded up.
        { "kick-default-tempo", 48000, "1", 48000, { { 1000, Inst::kick, 64, 0.0f }, { 36000, Inst::kick, 64, 0.0f } } },
        { "kick-default-tempo", 22050, "1", 22050, { { 459, Inst::kick, 64, 0.0f }, { 16538, Inst::kick, 64, 0.0f } } },
        // A tempo map from two tracks.
        { "tempo-changes", 48000, "2.5", 120000, { { 48000, Inst::snare, 90, 0.0f }, { 108000, Inst::kick, 90, 0.0f } } },
        // Only two of the many events strike, on channels 1 and 16.
        { "ignored-events", 48000, "1", 48000, { { 24000, Inst::snare, 100, 0.0f }, { 36000, Inst::tom, 80, -7.0f } } },
        // The tom notes' pitches.
        { "toms", 48000, "2.5", 120000,
          { { 0, Inst::tom, 100, 0.0f }, { 48000, Inst::tom, 100, 8.0f }, { 96000, Inst::tom, 100, -7.0f } } },
        // An open hat choked by a closed hat.
        { "open-hat-choked", 48000, "0.5", 24000, { { 0, Inst::ohat, 110, 0.0f }, { 4800, Inst::chat, 110, 0.0f } } },
    };

    const kv::KitParams params = kitSnapshot("909");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.rate) + " Hz");
        const Audio got = playOk({ midi(c.file), "--kit", "909", "--rate", std::to_string(c.rate), "--length", c.length,
                                   "--bits", "32", "-o", "out.wav" });
        EXPECT_EQ(got.rate, c.rate);
        ASSERT_EQ(got.size(), c.frames);
        const Audio want = kitRender(params, c.rate, c.hits, c.frames);

        // Silence up to the first note, then the kit's own samples.
        const size_t first = static_cast<size_t>(c.hits.front().sample);
        EXPECT_EQ(peakOf(got, 0, first), 0.0f);
        EXPECT_GT(peakOf(got, first, first + static_cast<size_t>(c.rate / 50)), 0.01f);
        for (size_t i = 0; i < c.frames; ++i)
        {
            ASSERT_EQ(got.left[i], want.left[i]) << "sample " << i;
            ASSERT_EQ(got.right[i], want.right[i]) << "sample " << i;
        }
    }
}

TEST_F(PlayCli, TomNotesPlayAtTheirIntervals)
{
    // A plain synthetic tom with no room, so the zero crossings follow its pitch.
    const Audio a = playOk({ midi("toms"), "--set", "tom_blend=0", "--set", "tom_room=0", "--set", "tom_decay=0.5",
                             "--length", "2.5", "--bits", "32", "-o", "out.wav" });
    ASSERT_EQ(a.size(), 120000u);
    // 20 .. 200 ms after each note.
    const double at0 = crossingRate(a, 960, 9600);
    const double up8 = crossingRate(a, 48960, 57600);
    const double down7 = crossingRate(a, 96960, 105600);
    ASSERT_GT(at0, 40.0);
    EXPECT_NEAR(up8 / at0, std::pow(2.0, 8.0 / 12.0), 0.04);
    EXPECT_NEAR(down7 / at0, std::pow(2.0, -7.0 / 12.0), 0.04);
}

TEST_F(PlayCli, ClosedHatChokesTheOpenHat)
{
    // A long open hat and no room, so only the choke can silence it early.
    const std::vector<std::string> sound = { "--set", "ohat_decay=1.5", "--set", "ohat_room=0", "--set", "chat_room=0",
                                             "--length", "1", "--bits", "32" };
    auto args = [&](const std::string& file) {
        std::vector<std::string> a { midi(file), "-o", file + ".wav" };
        a.insert(a.end(), sound.begin(), sound.end());
        return a;
    };
    const Audio open = playOk(args("open-hat"), "open-hat.wav");
    const Audio choked = playOk(args("open-hat-choked"), "open-hat-choked.wav");
    ASSERT_EQ(open.size(), 48000u);
    ASSERT_EQ(choked.size(), 48000u);

    // Identical until the closed hat at 0.1 s ...
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_EQ(open.left[i], choked.left[i]) << "sample " << i;
    // ... and from 0.4 s on, the open hat rings on alone while the choked one is gone.
    const double ringing = energyOf(open, 19200, 48000);
    ASSERT_GT(ringing, 1.0);
    EXPECT_LT(energyOf(choked, 19200, 48000), ringing * 1e-3);
}

// ---- block size and length -------------------------------------------------

TEST_F(PlayCli, BlockSizeDoesNotChangeTheRender)
{
    const std::string file = midi("pattern");
    const std::vector<std::string> common = { file, "--kit", "Lo-Fi Tape", "--length", "1.3", "--bits", "32" };
    auto render = [&](const std::string& block) {
        std::vector<std::string> a = common;
        for (const std::string& s : { std::string("--block"), block, std::string("-o"), "b" + block + ".wav" })
            a.push_back(s);
        playOk(a, "b" + block + ".wav");
        return readText(work / ("b" + block + ".wav"));
    };
    const std::string reference = render("4096");
    ASSERT_GT(reference.size(), 62400u * 8);
    for (const char* block : { "1", "7", "512" })
    {
        SCOPED_TRACE(std::string("--block ") + block);
        EXPECT_TRUE(render(block) == reference);
    }
}

TEST_F(PlayCli, LengthIsExactAndCutsThePlayNotTheSound)
{
    const std::string file = midi("pattern");
    const Audio longer = playOk({ file, "--kit", "909", "--length", "2.25", "--bits", "32", "-o", "long.wav" }, "long.wav");
    ASSERT_EQ(longer.size(), 108000u);
    // Kicks on 1 and 3, every 1 s: the third of them, at 2 s, sounds in the
    // last quarter second.
    EXPECT_GT(peakOf(longer, 96000, 108000), 0.1f);

    const Audio shorter = playOk({ file, "--kit", "909", "--length", "1.5", "--bits", "32", "-o", "short.wav" }, "short.wav");
    ASSERT_EQ(shorter.size(), 72000u);
    for (size_t i = 0; i < shorter.size(); ++i)
        ASSERT_EQ(shorter.left[i], longer.left[i]) << "sample " << i;

    // An odd length at 44.1 kHz, to the nearest sample.
    const Audio odd = playOk({ file, "--rate", "44100", "--length", "0.33333", "-o", "odd.wav" }, "odd.wav");
    EXPECT_EQ(odd.size(), 14700u);
    EXPECT_EQ(odd.rate, 44100);

    // With --length, a file that strikes nothing gives that much silence.
    const Audio none = playOk({ midi("no-drums"), "--length", "0.25", "-o", "none.wav" }, "none.wav");
    EXPECT_EQ(none.size(), 12000u);
    EXPECT_EQ(peakOf(none), 0.0f);
}

TEST_F(PlayCli, WithoutLengthTheRenderEndsInHalfASecondOfSilence)
{
    // A short dry kick 0.5 s in: it dies away long before the 10 s tail.
    const Audio a = playOk({ midi("kick-on-beat-two"), "--set", "kick_decay=0.2", "--set", "kick_room=0", "--bits", "32",
                             "-o", "out.wav" });
    ASSERT_GT(a.size(), 24000u + 24000u);
    ASSERT_LT(a.size(), 24000u + 48000u * 2);
    const size_t sounding = a.size() - 24000;
    EXPECT_EQ(peakOf(a, sounding), 0.0f);
    EXPECT_TRUE(a.left[sounding - 1] != 0.0f || a.right[sounding - 1] != 0.0f)
        << "the file ends more than 0.5 s after the kit fell silent";
    EXPECT_GT(peakOf(a, 24000, 26400), 0.1f);

    // The same at 8 kHz and in single samples: the rule does not depend on
    // the block size.
    const Audio b = playOk({ midi("kick-on-beat-two"), "--set", "kick_decay=0.2", "--set", "kick_room=0", "--rate",
                             "8000", "--block", "1", "-o", "b.wav" },
                           "b.wav");
    const Audio c = playOk({ midi("kick-on-beat-two"), "--set", "kick_decay=0.2", "--set", "kick_room=0", "--rate",
                             "8000", "--block", "3000", "-o", "c.wav" },
                           "c.wav");
    EXPECT_EQ(b.size(), c.size());
    EXPECT_EQ(peakOf(b, b.size() - 4000), 0.0f);
}

TEST_F(PlayCli, TailLimitsALongRingAndTheDefaultsAre48kHz24BitUnnormalised)
{
    // A long open hat in a big room, still ringing when the tail ends.
    const Audio ring = playOk({ midi("open-hat"), "--set", "ohat_decay=3", "--set", "roomDecay=1", "--tail", "0.3",
                                "-o", "out.wav" });
    EXPECT_EQ(ring.rate, 48000);
    EXPECT_EQ(ring.bits, 24);
    ASSERT_EQ(ring.size(), 14400u);
    EXPECT_GT(peakOf(ring, 14000), 0.0f);

    // The kit's own level, not normalised: the float render quantised to 24 bits.
    const Audio exact = playOk({ midi("open-hat"), "--set", "ohat_decay=3", "--set", "roomDecay=1", "--tail", "0.3",
                                 "--bits", "32", "-o", "exact.wav" },
                               "exact.wav");
    ASSERT_EQ(exact.size(), ring.size());
    ASSERT_LT(peakOf(exact), 0.9f);
    for (size_t i = 0; i < exact.size(); ++i)
        ASSERT_NEAR(ring.left[i], exact.left[i], 1.0 / 8388608) << "sample " << i;
}

// ---- stems -----------------------------------------------------------------

TEST_F(PlayCli, StemsSumToTheMixOnANeutralMasterBus)
{
    // Glue, tape and room out of the way, unity output gain: the master bus
    // then passes the instruments' sum (the soft clip acts only above 0.9).
    const Audio mix = playOk({ midi("pattern"), "-o", "mix.wav", "--stems", "stems",
                               "--kit", "808", "--set", "glue=0", "--set", "tape=0", "--set", "outGain=0",
                               "--set", "kick_room=0", "--set", "snare_room=0", "--set", "clap_room=0",
                               "--set", "tom_room=0", "--set", "chat_room=0", "--set", "ohat_room=0",
                               "--length", "2.5", "--bits", "32" },
                             "mix.wav");
    ASSERT_EQ(mix.size(), 120000u);
    ASSERT_GT(peakOf(mix), 0.1f);
    ASSERT_LT(peakOf(mix), 0.9f);

    // One file per instrument the pattern plays, no clap and no tom.
    const std::vector<std::string> names { "1 Kick.wav", "2 Snare.wav", "5 Closed Hat.wav", "6 Open Hat.wav" };
    ASSERT_TRUE(fs::is_directory(work / "stems"));
    EXPECT_EQ(workContents(work / "stems"), names);

    // The stems add up to the mix written beside them.
    Audio sum = mix;
    std::fill(sum.left.begin(), sum.left.end(), 0.0f);
    std::fill(sum.right.begin(), sum.right.end(), 0.0f);
    for (const auto& name : names)
    {
        SCOPED_TRACE(name);
        const auto stem = readWav(work / "stems" / name);
        ASSERT_TRUE(stem.has_value());
        ASSERT_EQ(stem->size(), mix.size());
        EXPECT_GT(peakOf(*stem), 0.01f);
        for (size_t i = 0; i < sum.size(); ++i)
        {
            sum.left[i] += stem->left[i];
            sum.right[i] += stem->right[i];
        }
    }
    for (size_t i = 0; i < mix.size(); ++i)
    {
        ASSERT_NEAR(sum.left[i], mix.left[i], 1e-5) << "sample " << i;
        ASSERT_NEAR(sum.right[i], mix.right[i], 1e-5) << "sample " << i;
    }
}

struct StemsCase
{
    const char* name;
    std::vector<std::string> args; // the sound and the length rule
    bool untilSilent;              // the length comes from the kit falling silent
};

TEST_F(PlayCli, StemsLeaveTheMixAsItIsAndLastAsLong)
{
    // Sounds with room, glue and tape, where the full mix is far from the
    // sum of the instruments.
    const StemsCase cases[] = {
        { "until silent, 24 bits", { "--kit", "909", "--set", "roomDecay=0.3" }, true },
        { "--length, 32 bits", { "--kit", "Lo-Fi Tape", "--length", "2", "--bits", "32", "--block", "100" }, false },
    };
    const std::string file = midi("pattern");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> alone { file, "-o", "alone.wav" };
        alone.insert(alone.end(), c.args.begin(), c.args.end());
        const Audio mix = playOk(alone, "alone.wav");

        std::vector<std::string> withStems { file, "-o", "with-stems.wav", "--stems", "stems" };
        withStems.insert(withStems.end(), c.args.begin(), c.args.end());
        playOk(withStems, "with-stems.wav");
        EXPECT_TRUE(readText(work / "with-stems.wav") == readText(work / "alone.wav"))
            << "the mix written with --stems differs from the one written without";

        // Every stem as long as the mix; without --length the stems have
        // ended too, so the mix's length cut none of them short.
        const std::vector<std::string> names { "1 Kick.wav", "2 Snare.wav", "5 Closed Hat.wav", "6 Open Hat.wav" };
        EXPECT_EQ(workContents(work / "stems"), names);
        for (const auto& name : names)
        {
            SCOPED_TRACE(name);
            const auto stem = readWav(work / "stems" / name);
            ASSERT_TRUE(stem.has_value());
            EXPECT_EQ(stem->size(), mix.size());
            EXPECT_GT(peakOf(*stem), 0.01f);
            if (c.untilSilent)
            {
                EXPECT_EQ(peakOf(*stem, stem->size() - 24000), 0.0f);
            }
        }
        fs::remove_all(work / "stems");
    }
}

// ---- broken files and bad usage --------------------------------------------

struct BrokenCase
{
    const char* name;
    // Makes broken.mid from the bytes of the one-kick file, or leaves no file.
    std::optional<std::string> (*make)(std::string bytes);
    const char* mention; // text the error line must contain
};

// Byte offsets in the csvmidi file of kick-on-beat-two.csv: the 14-byte
// header, then the first track's chunk header.
constexpr size_t kFirstTrack = 14;

std::optional<std::string> setByte(std::string b, size_t at, unsigned char v)
{
    b[at] = static_cast<char>(v);
    return b;
}

TEST_F(PlayCli, BrokenMidiFilesFailWithOneLineAndWriteNothing)
{
    const BrokenCase cases[] = {
        { "no such file", [](std::string) -> std::optional<std::string> { return std::nullopt; }, "does not exist" },
        { "empty file", [](std::string) -> std::optional<std::string> { return std::string(); }, "MThd" },
        { "not a MIDI file", [](std::string) -> std::optional<std::string> { return std::string("RIFF....WAVEfmt "); }, "MThd" },
        { "wrong header id", [](std::string b) { return setByte(b, 3, 'x'); }, "MThd" },
        { "header cut short", [](std::string b) -> std::optional<std::string> { return b.substr(0, 11); }, "header" },
        { "header length below 6", [](std::string b) { return setByte(b, 7, 4); }, "header" },
        { "format 2", [](std::string b) { return setByte(b, 9, 2); }, "format 2" },
        { "unknown format", [](std::string b) { return setByte(b, 9, 7); }, "format" },
        { "SMPTE time division", [](std::string b) { return setByte(setByte(b, 12, 0xE7).value(), 13, 40); }, "SMPTE" },
        { "more tracks announced than present", [](std::string b) { return setByte(b, 11, 3); }, "truncated" },
        { "file cut inside the last track", [](std::string b) -> std::optional<std::string> { return b.substr(0, b.size() - 3); },
          "past the end of the file" },
        { "track length past the end", [](std::string b) { return setByte(b, kFirstTrack + 6, 0x40); }, "past the end of the file" },
        // The first track starts with a tempo event: 00 FF 51 03 .. ..; a data
        // byte where its status should be has no running status to use.
        { "running status with no status byte", [](std::string b) { return setByte(b, kFirstTrack + 9, 0x24); },
          "running status" },
        { "tempo event of the wrong size", [](std::string b) { return setByte(b, kFirstTrack + 11, 2); }, "tempo" },
        { "event cut by the end of its track",
          [](std::string b) -> std::optional<std::string> {
              // The first track's length one byte short: its end-of-track
              // event (FF 2F 00) loses its last byte to the second chunk.
              b[kFirstTrack + 7] = static_cast<char>(static_cast<unsigned char>(b[kFirstTrack + 7]) - 1);
              b.erase(kFirstTrack + 8 + static_cast<unsigned char>(b[kFirstTrack + 7]), 1);
              return b;
          },
          "past the end of the track" },
    };

    const std::string good = midiBytes("kick-on-beat-two");
    // The layout the cases rely on.
    ASSERT_EQ(good.substr(0, 4), "MThd");
    ASSERT_EQ(good.substr(kFirstTrack, 4), "MTrk");
    ASSERT_EQ(good.substr(kFirstTrack + 8, 4), std::string("\x00\xFF\x51\x03", 4));
    fs::remove(work / "kick-on-beat-two.mid");

    writeBytes("out.wav", "an earlier file");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto bytes = c.make(good);
        fs::remove(work / "broken.mid");
        if (bytes.has_value())
            writeBytes("broken.mid", *bytes);

        const RunResult r = run({ "play", "broken.mid", "--length", "0.1", "-o", "out.wav", "--stems", "stems" });
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("broken.mid"), std::string::npos) << r.err;
        EXPECT_EQ(readText(work / "out.wav"), "an earlier file");
        EXPECT_FALSE(fs::exists(work / "stems"));
    }
    fs::remove(work / "broken.mid");
    EXPECT_EQ(workContents(work), std::vector<std::string> { "out.wav" });
}

struct UsageCase
{
    const char* name;
    std::vector<std::string> args; // after "play"
    int exitCode;
    const char* mention;
};

TEST_F(PlayCli, BadUsageFailsWithOneLineAndWritesNothing)
{
    const std::string file = midi("pattern");
    const UsageCase cases[] = {
        { "no MIDI file", { "-o", "out.wav" }, 2, "MIDI file" },
        { "two MIDI files", { file, file, "-o", "out.wav" }, 2, file.c_str() },
        { "no output", { file }, 2, "-o" },
        { "length and tail", { file, "--length", "1", "--tail", "1", "-o", "out.wav" }, 2, "--tail" },
        { "zero length", { file, "--length", "0", "-o", "out.wav" }, 2, "--length" },
        { "length above ten minutes", { file, "--length", "601", "-o", "out.wav" }, 2, "--length" },
        { "negative tail", { file, "--tail", "-1", "-o", "out.wav" }, 2, "--tail" },
        { "zero block", { file, "--block", "0", "-o", "out.wav" }, 2, "--block" },
        { "block not a number", { file, "--block", "big", "-o", "out.wav" }, 2, "--block" },
        { "unsupported bits", { file, "--bits", "8", "-o", "out.wav" }, 2, "--bits" },
        { "rate too low", { file, "--rate", "4000", "-o", "out.wav" }, 2, "--rate" },
        { "unknown kit", { file, "--kit", "Polka", "-o", "out.wav" }, 2, "Polka" },
        { "unknown parameter", { file, "--set", "kick_wobble=1", "-o", "out.wav" }, 2, "kick_wobble" },
        { "unknown option", { file, "--inst", "kick", "-o", "out.wav" }, 2, "--inst" },
        // Without --length a file must strike something.
        { "nothing the kit plays", { midi("no-drums"), "-o", "out.wav" }, 2, "no note" },
        { "last note beyond ten minutes", { midi("late-note"), "-o", "out.wav" }, 2, "1250 s" },
        { "output folder missing", { file, "--length", "0.1", "-o", "missing/out.wav" }, 1, "missing" },
        { "output is a folder", { file, "--length", "0.1", "-o", "folder" }, 1, "folder" },
        { "stems into a file", { file, "--length", "0.1", "-o", "out.wav", "--stems", "notes.txt" }, 1, "notes.txt" },
    };
    fs::create_directory(work / "folder");
    writeBytes("notes.txt", "not a folder");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "play" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "out.wav"));
        EXPECT_TRUE(fs::is_empty(work / "folder"));
        EXPECT_EQ(readText(work / "notes.txt"), "not a folder");
    }
}

} // namespace
