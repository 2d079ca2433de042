// "korvane-cli play" at its limits: MIDI files that are no file to read
// (devices, pipes, folders, files far too large), and memory that must not
// grow with the length of a render.

#include "CliTestUtils.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kvclitest::readText;
using kvclitest::RunResult;

namespace
{

void put32(std::string& b, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A format 0 Standard MIDI File at 120 bpm, 480 ticks per quarter note: count
// strikes on channel 10, every `every` ticks, going round the notes given,
// using running status, so each strike after the first takes three bytes.
std::string drumFile(std::uint32_t count, const std::vector<std::uint8_t>& notes = { 36 }, std::uint8_t every = 120)
{
    std::string track;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        track.push_back(static_cast<char>(i == 0 ? 0 : every));
        if (i == 0)
            track.push_back(static_cast<char>(0x99));
        track.push_back(static_cast<char>(notes[i % notes.size()]));
        track.push_back(100);
    }
    track += std::string("\x00\xFF\x2F\x00", 4);

    std::string file = std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
    file += "MTrk";
    put32(file, static_cast<std::uint32_t>(track.size()));
    return file + track;
}

// The length of a WAV file in sample frames; -1 when it cannot be read.
long long framesOf(const fs::path& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(juce::File(file.string()).createInputStream().release(), true));
    return reader != nullptr ? static_cast<long long>(reader->lengthInSamples) : -1;
}

class PlayLimits : public kvclitest::CliFolderTest
{
protected:
    void writeBytes(const std::string& name, const std::string& bytes)
    {
        std::ofstream(work / name, std::ios::binary) << bytes;
    }

    std::vector<std::string> workContents() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// ---- MIDI files that cannot be read as one ---------------------------------

TEST_F(PlayLimits, MidiFilesThatAreNoRegularFileOrTooLargeAreRefusedUnread)
{
    // A FIFO without a writer: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo((work / "pipe.mid").c_str(), 0644), 0);
    fs::create_directory(work / "folder.mid");
    // One byte over the 16 MB a MIDI file may have, most of it a hole.
    {
        std::ofstream big(work / "huge.mid", std::ios::binary);
        big << drumFile(4);
    }
    fs::resize_file(work / "huge.mid", 16u * 1024 * 1024 + 1);

    struct Case
    {
        const char* file;
        const char* mention;
    };
    const Case cases[] = {
        { "/dev/zero", "not a regular file" }, // reads zeros without end
        { "pipe.mid", "not a regular file" },
        { "folder.mid", "folder" },
        { "huge.mid", "too large" },
    };
    const auto before = workContents();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        kvclitest::RunSetup setup;
        // A reader that reads on would run into these long before its test ends.
        setup.timeLimitSeconds = 20;
        setup.addressSpaceLimit = rlim_t { 1024 } * 1024 * 1024;
        const RunResult r = run({ "play", c.file, "--length", "1", "-o", "out.wav", "--stems", "stems" }, setup);
        EXPECT_EQ(r.exitCode, 2) << "ended by signal " << r.termSignal;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_EQ(workContents(), before);
    }

    // Exactly at the limit a file is read and played (what follows its one
    // track is no chunk a player reads).
    fs::resize_file(work / "huge.mid", 16u * 1024 * 1024);
    const RunResult r = run({ "play", "huge.mid", "--length", "1", "-o", "out.wav" });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(work / "out.wav"));
}

// ---- memory -----------------------------------------------------------------

TEST_F(PlayLimits, MemoryDoesNotGrowWithTheLength)
{
    // Every instrument, so the stems are six outputs besides the mix.
    writeBytes("groove.mid", drumFile(64, { 36, 38, 39, 45, 42, 46 }));
    const struct
    {
        const char* seconds;
        long long frames;
    } lengths[] = { { "10", 480000 }, { "120", 5760000 } };

    std::vector<long> peaksKb;
    for (const auto& l : lengths)
    {
        SCOPED_TRACE(l.seconds);
        const RunResult r = run({ "play", "groove.mid", "--length", l.seconds, "-o", "mix.wav", "--stems", "stems" });
        ASSERT_EQ(r.exitCode, 0) << r.err;
        peaksKb.push_back(r.maxRssKb);
        EXPECT_EQ(framesOf(work / "mix.wav"), l.frames);
        EXPECT_EQ(framesOf(work / "stems" / "4 Tom.wav"), l.frames);
    }
    // 110 s more of seven stereo outputs held as floats would be about 300 MB;
    // written as they are rendered, they cost no memory at all.
    EXPECT_LT(peaksKb[1] - peaksKb[0], 16 * 1024) << "peak memory " << peaksKb[0] << " KB for 10 s, " << peaksKb[1]
                                                  << " KB for 120 s";
}

TEST_F(PlayLimits, AFailedWriteLeavesNothingBehind)
{
    writeBytes("groove.mid", drumFile(64, { 36, 38, 42 }));
    writeBytes("out.wav", "an earlier file");
    const auto before = workContents();
    // Ten seconds of 24-bit stereo are 2.9 MB a file: the writes stop part-way.
    const struct
    {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        { "the mix", { "play", "groove.mid", "--length", "10", "-o", "out.wav" } },
        { "the stems, in folders the run makes",
          { "play", "groove.mid", "--length", "10", "-o", "out.wav", "--stems", "new/stems" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        kvclitest::RunSetup setup;
        setup.fileSizeLimit = 1024 * 1024;
        const RunResult r = run(c.args, setup);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
        // No temporary file, no folder, and the earlier file as it was.
        EXPECT_EQ(workContents(), before);
        EXPECT_EQ(readText(work / "out.wav"), "an earlier file");
    }
}

// ---- running out of memory -------------------------------------------------

TEST_F(PlayLimits, RunningOutOfMemoryFailsWithOneLineInsteadOfAnAbort)
{
    // Nearly 16 MB of kick strikes, over five million notes, every one kept
    // while the file is read: far more memory than the run may have here,
    // where it has just enough to start and to play a short file.
    const std::uint32_t strikes = (16u * 1024 * 1024 - 64) / 3;
    writeBytes("dense.mid", drumFile(strikes));
    ASSERT_LE(fs::file_size(work / "dense.mid"), 16u * 1024 * 1024);
    writeBytes("out.wav", "an earlier file");
    const auto before = workContents();

    kvclitest::RunSetup setup;
    setup.addressSpaceLimit = rlim_t { 128 } * 1024 * 1024;
    const RunResult r = run({ "play", "dense.mid", "--length", "1", "-o", "out.wav", "--stems", "stems" }, setup);
    EXPECT_EQ(r.exitCode, 1) << "ended by signal " << r.termSignal << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_EQ(workContents(), before);
    EXPECT_EQ(readText(work / "out.wav"), "an earlier file");

    // With the same memory a file of ordinary size plays.
    writeBytes("groove.mid", drumFile(64, { 36, 38, 42 }));
    const RunResult ordinary = run({ "play", "groove.mid", "-o", "out.wav", "--stems", "stems" }, setup);
    EXPECT_EQ(ordinary.exitCode, 0) << ordinary.err;
    EXPECT_GT(framesOf(work / "out.wav"), 0);
}

} // namespace
