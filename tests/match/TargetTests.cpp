// Reading a target: files a stranger may send are refused cleanly or read,
// mixed down and cut to their first hit. Every fixture is written here with
// libsndfile into a private temporary folder.

#include "match/Match.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A decaying 200 Hz tone with a noise burst on top: a small drum hit.
std::vector<float> hit(double rate, double seconds, float gain = 0.8f)
{
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    // Fixed seed, so every call at a given rate and length yields the same samples.
    unsigned r = 12345u;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double>(i) / rate;
        // Linear congruential step; unsigned arithmetic wraps modulo 2^32.
        r = r * 1664525u + 1013904223u;
        // r >> 8 lies in [0, 2^24); dividing by 2^23 gives [0, 2) and subtracting 1 gives [-1, 1).
        // The 10 ms envelope confines the burst to the first tens of milliseconds.
        const double noise = (static_cast<double>(r >> 8) / 8388608.0 - 1.0) * std::exp(-t / 0.01);
        // The peak is at most gain times 1.3; with the default 0.8 that is up to about 1.04, so it
        // can pass full scale.
        x[i] = static_cast<float>(gain * (std::sin(2.0 * M_PI * 200.0 * t) * std::exp(-t / 0.15) + 0.3 * noise));
    }
    return x;
}

// Places a hit at `at` seconds into `total` seconds of silence.
std::vector<float> hitAt(double rate, double total, std::vector<double> at)
{
    std::vector<float> x(static_cast<size_t>(total * rate), 0.0f);
    const auto h = hit(rate, 1.0);
    for (double a : at)
        for (size_t i = 0; i < h.size(); ++i)
        {
            // Samples of a hit that would fall past the end are dropped; hits that overlap add
            // together.
            const size_t j = static_cast<size_t>(a * rate) + i;
            if (j < x.size())
                x[j] += h[i];
        }
    return x;
}

class TargetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        char tmpl[] = "/tmp/korvane-match-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        // Gives the owner back all rights on the file that UnreadableFileIsRefused locks; the
        // error_code overloads keep a missing file or folder from throwing.
        fs::permissions(dir / "locked.wav", fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }

    // Writes interleaved frames with libsndfile; returns the path.
    std::string write(const std::string& name, const std::vector<float>& interleaved, int rate, int channels,
                      int format)
    {
        const std::string path = (dir / name).string();
        SF_INFO info {};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        // sf_strerror(nullptr) reports libsndfile's last error when there is no handle.
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        // The path is still returned, so the readTarget call that follows fails with its own
        // message.
        if (f == nullptr)
            return path;
        // Float files keep values beyond full scale; integer files clip them.
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // The frame count is the number of interleaved samples divided by the channel count.
        sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
        sf_close(f);
        return path;
    }

    std::string writeBytes(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        // The temporary stream is flushed and closed at the end of this statement, before the path
        // is used.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Set by SetUp to the newly created folder; TearDown removes it.
    fs::path dir;
};

struct Refusal
{
    const char* what;
    // Matched as a substring of the error, not as the whole message.
    const char* expected; // part of the error phrase
};

TEST_F(TargetFiles, BadInputsAreRefusedWithAReason)
{
    const auto wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string missing = (dir / "missing.wav").string();
    const std::string text = writeBytes("notes.wav", "this is not a sound, only some text\n");
    const std::string empty = writeBytes("empty.wav", "");
    // A valid header with zero frames.
    const std::string headerOnly = write("header.wav", {}, 48000, 1, wav);
    const std::string silent = write("silent.wav", std::vector<float>(48000, 0.0f), 48000, 1, wav);
    // The peak is at most 0.0005 times 1.3, about 0.00065, below 0.001 (-60 dBFS); float samples
    // keep it from being quantised to zero.
    const std::string quiet = write("quiet.wav", hit(48000, 0.5, 0.0005f), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::string slow = write("slow.wav", hit(4000, 0.5), 4000, 1, wav);
    const std::string folder = (dir / "folder.wav").string();
    fs::create_directory(folder);
    const std::string fifo = (dir / "fifo.wav").string();
    // Opening a FIFO for reading blocks until a writer appears, which the timing check below
    // guards against.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A regular file used as a folder in the path.
    const std::string throughFile = text + "/inside.wav";

    const std::vector<std::pair<std::string, Refusal>> cases = {
        { missing, { "missing file", "does not exist" } },
        { throughFile, { "path through a file", "does not exist" } },
        { text, { "text file", "is not an audio file" } },
        { empty, { "empty file", "is empty" } },
        { headerOnly, { "WAV without frames", "holds no audio" } },
        { silent, { "silent file", "is silent" } },
        { quiet, { "file below -60 dBFS", "is silent" } },
        { slow, { "4 kHz file", "sample rate of 4000 Hz" } },
        { folder, { "folder", "is a folder" } },
        { fifo, { "FIFO", "is not a regular file" } },
        { "/dev/zero", { "device", "is not a regular file" } },
        { "/dev/null", { "device", "is not a regular file" } },
    };
    for (const auto& [path, refusal] : cases)
    {
        kvmatch::Target t;
        // t starts non-empty, as a Target reused after an earlier read would.
        t.samples = { 1.0f };
        std::string error;
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(kvmatch::readTarget(path, t, error)) << refusal.what;
        EXPECT_NE(error.find(refusal.expected), std::string::npos) << refusal.what << ": " << error;
        EXPECT_FALSE(error.empty());
        // The message must start in lower case, as it is shown after the file name.
        EXPECT_TRUE(std::islower(static_cast<unsigned char>(error[0]))) << "a phrase after the name: " << error;
        // Nothing waits on a FIFO or a device.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(), 5.0) << refusal.what;
    }
}

TEST_F(TargetFiles, UnreadableFileIsRefused)
{
    const std::string path = write("locked.wav", hit(48000, 0.3), 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    // chmod 0 does not stop a process with full file rights, so the test is skipped there.
    if (access(path.c_str(), R_OK) == 0)
        GTEST_SKIP() << "running with the right to read any file (root)";
    kvmatch::Target t;
    std::string error;
    EXPECT_FALSE(kvmatch::readTarget(path, t, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

struct Accepted
{
    const char* name;
    int rate;
    int channels;
    int format;
};

TEST_F(TargetFiles, RatesChannelsAndSampleFormatsAreRead)
{
    const Accepted cases[] = {
        { "pcm16.wav", 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "pcm24.wav", 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "u8.wav", 22050, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },
        { "float.wav", 96000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "eight-k.wav", 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "high.wav", 384000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "six.wav", 48000, 6, SF_FORMAT_WAV | SF_FORMAT_PCM_24 },
        { "hit.flac", 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "hit.aiff", 48000, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "hit.ogg", 48000, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS },
    };
    for (const auto& c : cases)
    {
        // The hit on the first channel only, the others silent: the
        // mix-down is the mean of the channels.
        const auto mono = hit(c.rate, 0.4);
        // Interleaved frames: channel 0 carries the hit at index i * channels, and every other
        // channel stays zero.
        std::vector<float> frames(mono.size() * static_cast<size_t>(c.channels), 0.0f);
        for (size_t i = 0; i < mono.size(); ++i)
            frames[i * static_cast<size_t>(c.channels)] = mono[i];
        const std::string path = write(c.name, frames, c.rate, c.channels, c.format);

        kvmatch::Target t;
        std::string error;
        ASSERT_TRUE(kvmatch::readTarget(path, t, error)) << c.name << ": " << error;
        EXPECT_EQ(t.sampleRate, c.rate) << c.name;
        float peak = 0.0f;
        for (float s : t.samples)
            peak = std::max(peak, std::fabs(s));
        float monoPeak = 0.0f;
        for (float s : mono)
            monoPeak = std::max(monoPeak, std::fabs(s));
        // Mixing down to the mean divides the peak by the channel count; it is capped at 1 because
        // integer formats clip what passes full scale. Six channels with a 0.9 peak expect 0.15.
        const float expected = std::min(monoPeak, 1.0f) / static_cast<float>(c.channels);
        // Vorbis is lossy, so its tolerance is 15 % instead of 2 %.
        const bool lossy = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
        EXPECT_NEAR(peak, expected, (lossy ? 0.15f : 0.02f) * expected) << c.name;
        // Nothing before the hit to cut; the -60 dB tail is trimmed.
        EXPECT_GT(t.samples.size(), static_cast<size_t>(0.2 * c.rate)) << c.name;
        EXPECT_LE(t.samples.size(), mono.size()) << c.name;
    }
}

TEST_F(TargetFiles, ClippedAndHotFilesAreAccepted)
{
    auto x = hit(48000, 0.4, 3.0f); // three times full scale
    float hotPeak = 0.0f;
    for (float s : x)
        hotPeak = std::max(hotPeak, std::fabs(s));
    const std::string clipped = write("clipped.wav", x, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::string hot = write("hot.wav", x, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The 16-bit file clips to full scale, so its peak is 1; the float file keeps the full hot
    // peak.
    for (const auto& [path, peak] : { std::pair<std::string, float> { clipped, 1.0f }, { hot, hotPeak } })
    {
        kvmatch::Target t;
        std::string error;
        ASSERT_TRUE(kvmatch::readTarget(path, t, error)) << error;
        float p = 0.0f;
        for (float s : t.samples)
            p = std::max(p, std::fabs(s));
        EXPECT_NEAR(p, peak, 0.05f * peak) << path;
    }
}

TEST_F(TargetFiles, LongFileIsCutToItsFirstHit)
{
    constexpr int rate = 48000;
    struct Case
    {
        const char* what;
        double total;
        std::vector<double> hits;
        double expectedSeconds; // from the onset
    };
    const Case cases[] = {
        // 4 s after the onset at most: the hit's 1 s and silence behind it.
        { "hit at 2 s, another at 9 s", 12.0, { 2.0, 9.0 }, 0.0 },
        // A second strike ends the first.
        { "hits at 0.5 s and 1.2 s", 3.0, { 0.5, 1.2 }, 0.7 },
    };
    for (const auto& c : cases)
    {
        const std::string path = write("long.flac", hitAt(rate, c.total, c.hits), rate, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        kvmatch::Target t;
        std::string error;
        ASSERT_TRUE(kvmatch::readTarget(path, t, error)) << error;
        // The cut starts 5 ms before the onset.
        size_t onset = 0;
        // The onset is the first sample whose magnitude reaches 0.01.
        while (onset < t.samples.size() && std::fabs(t.samples[onset]) < 0.01f)
            ++onset;
        // 1.5 ms is 72 samples at 48 kHz.
        EXPECT_NEAR(static_cast<double>(onset) / rate, kvmatch::kPreRollSeconds, 0.0015) << c.what;
        const double after = static_cast<double>(t.samples.size() - onset) / rate;
        if (c.expectedSeconds > 0.0)
            EXPECT_NEAR(after, c.expectedSeconds, 0.012) << c.what;
        else
            EXPECT_LE(after, kvmatch::kMaxHitSeconds) << c.what;
        // Whichever way the cut ends, more than half a second of the hit must remain.
        EXPECT_GT(after, 0.5) << c.what;
    }
}

TEST(PrepareTarget, LeadingSilenceIsCutToTheOnsetAndNonFiniteIsRefused)
{
    // A 1 s hit at 0.75 s in 2 s, so after the cut about 1 s remains plus the pre-roll.
    auto x = hitAt(48000, 2.0, { 0.75 });
    kvmatch::Target t;
    std::string error;
    ASSERT_TRUE(kvmatch::prepareTarget(x, 48000, t, error)) << error;
    EXPECT_NEAR(static_cast<double>(t.samples.size()) / 48000.0, 1.0 + kvmatch::kPreRollSeconds, 0.1);
    // The cut shifts samples without rescaling them: the sample at the pre-roll position equals
    // the input at 0.75 s exactly.
    EXPECT_EQ(t.samples[static_cast<size_t>(kvmatch::kPreRollSeconds * 48000)], x[static_cast<size_t>(0.75 * 48000)]);

    // A single NaN anywhere in the input is enough for a refusal.
    x[1000] = std::nanf("");
    EXPECT_FALSE(kvmatch::prepareTarget(x, 48000, t, error));
    EXPECT_EQ(error, "holds samples that are not numbers");
    EXPECT_FALSE(kvmatch::prepareTarget({}, 48000, t, error));
    EXPECT_EQ(error, "is empty");
    // A 400000 Hz rate and a NaN rate are both refused; only the refusal is checked here, not its
    // message.
    EXPECT_FALSE(kvmatch::prepareTarget(hit(48000, 0.2), 400000.0, t, error));
    EXPECT_FALSE(kvmatch::prepareTarget(hit(48000, 0.2), std::nan(""), t, error));
}

} // namespace
