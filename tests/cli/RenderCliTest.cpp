// Runs the korvane-cli binary as a subprocess in a scratch folder and checks
// the WAV files it writes against the engine's own renders.

#include "CliTestUtils.h"
#include "model/Catalogue.h"
#include "model/Presets.h"
#include "render/RenderHit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using kvclitest::runCli;

namespace
{

constexpr float kTargetPeak = 0.96605086f; // -0.3 dBFS

// ---- reading WAV files ----------------------------------------------------

struct Wav
{
    int formatTag = 0; // 1 PCM, 3 IEEE float (after resolving an extensible header)
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<std::string> chunkIds;
    std::vector<float> left, right;
};

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A small RIFF reader: walks every chunk, takes the format from "fmt " and
// decodes 16/24-bit PCM or 32-bit float stereo "data" into floats.
std::optional<Wav> readWav(const fs::path& path, std::string& why)
{
    // The whole file is read into memory at once, and every later check indexes into this one
    // buffer.
    const std::string bytes = readText(path);
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    // Twelve bytes is the smallest possible header: the "RIFF" tag, a four-byte size and the
    // "WAVE" tag.
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
    {
        why = "not a RIFF WAVE file";
        return std::nullopt;
    }
    // The RIFF size counts everything after its own first eight bytes, so a 44-byte file must
    // declare 36.
    if (le32(b + 4) != size - 8)
    {
        why = "RIFF size " + std::to_string(le32(b + 4)) + " does not match file size " + std::to_string(size);
        return std::nullopt;
    }

    // data stays null and blockAlign stays 0 until their chunks are seen, so a file without them
    // fails the check after the loop.
    Wav w;
    const unsigned char* data = nullptr;
    size_t dataSize = 0;
    int blockAlign = 0;
    // The walk stops once fewer than eight bytes remain for another chunk header; trailing bytes
    // shorter than that are ignored.
    for (size_t pos = 12; pos + 8 <= size;)
    {
        const std::string id(reinterpret_cast<const char*>(b + pos), 4);
        const size_t len = le32(b + pos + 4);
        // A chunk whose declared body would reach beyond the buffer is rejected before anything
        // reads from it.
        if (pos + 8 + len > size)
        {
            why = "chunk " + id + " runs past the end of the file";
            return std::nullopt;
        }
        const unsigned char* body = b + pos + 8;
        // Every id is recorded in file order, including unrecognised ones, so a test can reject
        // chunks it does not expect.
        w.chunkIds.push_back(id);
        // A "fmt " chunk shorter than 16 bytes is skipped, which leaves channels at 0, so the
        // stereo check below fails.
        if (id == "fmt " && len >= 16)
        {
            w.formatTag = le16(body);
            w.channels = le16(body + 2);
            w.rate = static_cast<int>(le32(body + 4));
            blockAlign = le16(body + 12);
            w.bits = le16(body + 14);
            // The sub-format is read only when the extensible header is long enough to contain it.
            // Resolving it here lets the test compare against 1 or 3 directly.
            if (w.formatTag == 0xfffe && len >= 40)
                w.formatTag = le16(body + 24); // the sub-format GUID starts with the plain tag
        }
        else if (id == "data")
        {
            data = body;
            dataSize = len;
        }
        // Chunk bodies are padded to an even length, so a 3-byte chunk advances pos by 8 + 3 + 1 =
        // 12.
        pos += 8 + len + (len & 1);
    }

    // The frame size must match two samples of the declared width, e.g. 24-bit stereo gives 6, and
    // the data must hold whole frames only.
    if (data == nullptr || w.channels != 2 || blockAlign != 2 * w.bits / 8 || dataSize % static_cast<size_t>(blockAlign) != 0)
    {
        why = "missing data, not stereo, or inconsistent frame size";
        return std::nullopt;
    }

    // For example, 600 bytes of 24-bit stereo give 600 / 6 = 100 frames.
    const size_t frames = dataSize / static_cast<size_t>(blockAlign);
    const size_t bytesPerSample = static_cast<size_t>(w.bits / 8);
    // The lambda captures w by reference and picks its decoder from the format tag and bit depth
    // on every call.
    auto decode = [&](const unsigned char* p) -> float {
        if (w.formatTag == 3 && w.bits == 32)
        {
            float f;
            std::memcpy(&f, p, 4);
            return f;
        }
        if (w.formatTag == 1 && w.bits == 16)
            return static_cast<float>(static_cast<int16_t>(le16(p))) / 32768.0f;
        if (w.formatTag == 1 && w.bits == 24)
        {
            // The three bytes go to the top of a 32-bit word; the shift back sign-extends.
            const uint32_t u = (static_cast<uint32_t>(p[0]) << 8) | (static_cast<uint32_t>(p[1]) << 16)
                               | (static_cast<uint32_t>(p[2]) << 24);
            // For the bytes 00 00 80, u is 0x80000000; shifted back it becomes -8388608, which
            // gives exactly -1.0.
            return static_cast<float>(static_cast<int32_t>(u) >> 8) / 8388608.0f;
        }
        // Any other format decodes to NaN, which the finiteness check in the format test reports.
        return NAN;
    };
    for (size_t i = 0; i < frames; ++i)
    {
        // Within each frame the left sample comes first and the right follows one sample width
        // later.
        const unsigned char* frame = data + i * static_cast<size_t>(blockAlign);
        w.left.push_back(decode(frame));
        w.right.push_back(decode(frame + bytesPerSample));
    }
    return w;
}

// Returns the largest absolute sample over both channels, or 0 when both are empty.
float peakOf(const std::vector<float>& l, const std::vector<float>& r)
{
    float p = 0.0f;
    for (float s : l)
        p = std::max(p, std::fabs(s));
    for (float s : r)
        p = std::max(p, std::fabs(s));
    return p;
}

// ---- the snapshot the CLI should render -----------------------------------

// Defaults, then the named factory kit's list, then plain values in order;
// outGain (dB) becomes the linear gain at index 109.
kv::KitParams expectedSnapshot(const std::string& kit, const std::vector<std::pair<std::string, float>>& sets,
                               float outGainDb = 0.0f)
{
    kv::KitParams p = kv::KitParams::defaults();
    bool found = false;
    // Every preset with a matching name is applied, so if two presets shared a name, the later
    // one's values would win.
    for (const auto& preset : kv::kitPresets())
    {
        if (kit != preset.name)
            continue;
        found = true;
        for (const auto& [id, value] : preset.values)
            p[kv::slotForId(id)] = value;
    }
    // An unknown kit name fails the test but still returns the defaults with the sets applied.
    EXPECT_TRUE(found) << "no factory kit named " << kit;
    for (const auto& [id, value] : sets)
    {
        EXPECT_GE(kv::slotForId(id), 0) << id;
        p[kv::slotForId(id)] = value;
    }
    // The output level is written last, so it replaces whatever value the kit placed in that slot,
    // even when outGainDb is 0.
    p[kv::kOutLevel] = kv::decibelsToGain(outGainDb);
    return p;
}

// ---- fixture --------------------------------------------------------------

// Named after the binary, so that "ctest -R cli" selects these tests.
class cli : public kvclitest::CliFolderTest
{
protected:
    // Names of everything in the work folder, hidden files included.
    std::vector<std::string> workContents() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(work))
            names.push_back(e.path().filename().string());
        // Sorting makes the comparisons with literal name lists independent of directory order.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Runs the CLI and expects success with empty stderr, then parses the output file. If parsing
    // fails, it returns an empty Wav, so the size checks that follow fail instead of reading out
    // of range.
    Wav renderOk(const std::vector<std::string>& args, const std::string& file)
    {
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string why;
        const auto wav = readWav(work / file, why);
        EXPECT_TRUE(wav.has_value()) << why;
        return wav.value_or(Wav {});
    }

};

// ---- help -----------------------------------------------------------------

TEST_F(cli, HelpExplainsEveryOption)
{
    // The top-level help must at least name the render command.
    const RunResult top = run({ "--help" });
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("render"), std::string::npos);

    const RunResult r = run({ "render", "--help" });
    EXPECT_EQ(r.exitCode, 0);
    // The list covers options, a kit name and parameter ids, so the help must include the kit list
    // and the parameter list as well as the flags.
    for (const char* word : { "--inst", "--kit", "--set", "--rate", "--velocity", "--seed", "--humanize",
                              "--max-seconds", "--bits", "--no-normalize", "-o", "Lo-Fi Tape", "outGain",
                              "snare_decay", "ohat_spread" })
        EXPECT_NE(r.out.find(word), std::string::npos) << "render --help does not mention " << word;
    // Asking for help must not create anything in the work folder.
    EXPECT_TRUE(workContents().empty());
}

// ---- every instrument gives a well-formed file ----------------------------

struct FormatCase
{
    const char* inst;
    const char* kit;
    int rate;
    int bits;
};

TEST_F(cli, EveryInstrumentWritesStereoWavAtRequestedFormat)
{
    // Kits are named in several ways: by exact name, by program number ("3") and in lower case
    // ("jazz room"). Each rate and bit depth pairing is expected to succeed.
    const FormatCase cases[] = {
        { "kick", "Lo-Fi Tape", 48000, 24 },
        { "snare", "909", 44100, 16 },
        { "clap", "Trap", 96000, 32 },
        { "tom", "3", 22050, 24 },
        { "chat", "Industrial", 48000, 16 },
        { "ohat", "jazz room", 32000, 32 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.inst) + " / " + c.kit);
        const std::string file = std::string(c.inst) + ".wav";
        const Wav w = renderOk({ "render", "--inst", c.inst, "--kit", c.kit, "--rate", std::to_string(c.rate),
                                 "--bits", std::to_string(c.bits), "-o", file },
                               file);
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, c.rate);
        EXPECT_EQ(w.bits, c.bits);
        // Only 32-bit output is float (tag 3); 16-bit and 24-bit output are PCM (tag 1).
        EXPECT_EQ(w.formatTag, c.bits == 32 ? 3 : 1);
        // No metadata: only the format, the data and the writer's padding chunk.
        for (const auto& id : w.chunkIds)
            EXPECT_TRUE(id == "fmt " || id == "data" || id == "JUNK") << "unexpected chunk " << id;

        // A real hit, at most 6 s plus one render block, normalised by default.
        EXPECT_GT(w.left.size(), static_cast<size_t>(c.rate / 100));
        // At 48 kHz the bound is 48000 * 6 + 255 = 288255 frames; the lower bound above is 10 ms
        // of audio.
        EXPECT_LE(w.left.size(), static_cast<size_t>(c.rate * 6 + 255));
        // For 16-bit output the tolerance is 1/16384, two quantisation steps of 1/32768; for
        // 24-bit and float output it is 1e-6.
        EXPECT_NEAR(peakOf(w.left, w.right), kTargetPeak, c.bits == 16 ? 1.0 / 16384 : 1e-6);
        for (size_t i = 0; i < w.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(w.left[i]) && std::isfinite(w.right[i])) << "sample " << i;
        // The last frame must be exact silence in both channels.
        EXPECT_EQ(w.left.back(), 0.0f);
        EXPECT_EQ(w.right.back(), 0.0f);
    }
    // Temporary files were renamed into place, none left behind.
    EXPECT_EQ(workContents(), (std::vector<std::string> { "chat.wav", "clap.wav", "kick.wav", "ohat.wav",
                                                          "snare.wav", "tom.wav" }));
}

// ---- 32-bit raw output is the engine's render, bit for bit ----------------

struct ExactCase
{
    const char* name;
    std::vector<std::string> args;
    const char* kit;
    std::vector<std::pair<std::string, float>> sets; // plain values the kit is overridden with
    // The output gain is kept apart from sets because expectedSnapshot converts it from decibels
    // before storing it.
    float outGainDb;
    kv::Inst inst;
    float rate;
    float velocity;
    unsigned seed;
    bool humanize;
    float maxSeconds;
};

TEST_F(cli, FloatOutputEqualsEngineRender)
{
    // The expected values encode CLI rules: the last --set of a repeated id wins, outGain goes
    // through outGainDb, clap_bursts 2.6 is expected as 3, program "2" resolves to the 909 kit,
    // and omitting --kit means "Default".
    const ExactCase cases[] = {
        { "909 snare at 44.1 kHz", { "--inst", "snare", "--kit", "909", "--rate", "44100" },
          "909", {}, 0.0f, kv::Inst::snare, 44100.0f, 1.0f, 1, false, 6.0f },
        { "sets over a kit, the last of a repeated id wins",
          { "--inst", "kick", "--kit", "Lo-Fi Tape", "--set", "kick_decay=1.2", "--set", "outGain=-6",
            "--set", "glue=0.8", "--set", "kick_decay=0.9" },
          "Lo-Fi Tape", { { "kick_decay", 0.9f }, { "glue", 0.8f } }, -6.0f,
          kv::Inst::kick, 48000.0f, 1.0f, 1, false, 6.0f },
        { "program number, fractional bursts, seed, velocity, humanize",
          { "--inst", "clap", "--kit", "2", "--set", "clap_bursts=2.6", "--set", "humanize=0.9",
            "--seed", "7", "--velocity", "0.6", "--humanize" },
          "909", { { "clap_bursts", 3.0f }, { "humanize", 0.9f } }, 0.0f,
          kv::Inst::clap, 48000.0f, 0.6f, 7, true, 6.0f },
        { "no kit is the default sound; bounds accepted; max seconds cuts the render",
          { "--inst", "ohat", "--rate", "96000", "--max-seconds", "0.25", "--set", "ohat_decay=4",
            "--set", "outGain=12" },
          "Default", { { "ohat_decay", 4.0f } }, 12.0f,
          kv::Inst::ohat, 96000.0f, 1.0f, 1, false, 0.25f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args { "render" };
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Float output without normalisation is used so the file can equal the engine's buffer bit
        // for bit.
        for (const char* a : { "--bits", "32", "--no-normalize", "-o", "exact.wav" })
            args.push_back(a);
        const Wav w = renderOk(args, "exact.wav");

        // The reference is rendered in-process from the same settings the CLI is expected to
        // derive from its arguments.
        const kv::Rendered ref = kv::renderHit(expectedSnapshot(c.kit, c.sets, c.outGainDb), c.inst, c.rate,
                                               c.velocity, c.maxSeconds, c.humanize, c.seed);
        ASSERT_FALSE(ref.empty());
        EXPECT_EQ(w.rate, static_cast<int>(c.rate));
        ASSERT_EQ(w.left.size(), ref.left.size());
        // memcmp compares bit patterns, so a file holding -0.0 where the render holds 0.0 would
        // fail here.
        EXPECT_EQ(std::memcmp(w.left.data(), ref.left.data(), ref.left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(w.right.data(), ref.right.data(), ref.right.size() * sizeof(float)), 0);
        // For the 0.25 s case at 96 kHz this allows at most 24000 + 255 = 24255 frames.
        EXPECT_LE(w.left.size(), static_cast<size_t>(c.rate * c.maxSeconds) + 255);
    }
}

// ---- normalisation --------------------------------------------------------

TEST_F(cli, NormalisedPeakIsMinusPointThreeDbAndShapeIsKept)
{
    for (const char* inst : { "kick", "snare", "chat" })
    {
        SCOPED_TRACE(inst);
        const Wav w = renderOk({ "render", "--inst", inst, "--kit", "808", "--bits", "32", "-o", "n.wav" }, "n.wav");
        // 10^(-0.3/20) is about 0.96605, the same value as kTargetPeak to within the 1e-6
        // tolerance.
        EXPECT_NEAR(peakOf(w.left, w.right), std::pow(10.0f, -0.3f / 20.0f), 1e-6);

        // The enum value is found by matching the instrument's id string. If nothing matches, id
        // stays at the value-initialised Inst.
        kv::Inst id {};
        for (int k = 0; k < kv::kNumInsts; ++k)
            if (std::string(kv::kitDefs()[static_cast<size_t>(k)].id) == inst)
                id = static_cast<kv::Inst>(k);
        // The reference uses the settings the CLI is expected to default to: 48 kHz, velocity 1, 6
        // s, no humanize and seed 1.
        const kv::Rendered ref = kv::renderHit(expectedSnapshot("808", {}), id, 48000.0f, 1.0f, 6.0f, false, 1);
        ASSERT_EQ(w.left.size(), ref.left.size());
        // One gain scales every sample, so matching each scaled sample shows the normalisation
        // kept the waveform's shape.
        const float gain = kTargetPeak / peakOf(ref.left, ref.right);
        for (size_t i = 0; i < ref.left.size(); ++i)
        {
            ASSERT_NEAR(w.left[i], ref.left[i] * gain, 1e-6) << "sample " << i;
            ASSERT_NEAR(w.right[i], ref.right[i] * gain, 1e-6) << "sample " << i;
        }
    }
}

TEST_F(cli, NearSilentHitIsNotScaledUp)
{
    // Velocity 0.05 with full velocity sensitivity, the lowest level and
    // output gain: a hit far below the 0.0001 floor.
    const Wav w = renderOk({ "render", "--inst", "kick", "--velocity", "0.05", "--set", "velSens=1", "--set",
                             "kick_level=-36", "--set", "outGain=-24", "--bits", "32", "-o", "q.wav" },
                           "q.wav");
    const kv::Rendered ref = kv::renderHit(
        expectedSnapshot("Default", { { "velSens", 1.0f }, { "kick_level", -36.0f } }, -24.0f), kv::Inst::kick,
        48000.0f, 0.05f, 6.0f, false, 1);
    const float peak = peakOf(ref.left, ref.right);
    ASSERT_GT(peak, 0.0f);
    // These two assertions pin the case to a hit that is audible yet under the floor, so the
    // bitwise equality below shows no gain was applied.
    ASSERT_LE(peak, 0.0001f);
    ASSERT_EQ(w.left.size(), ref.left.size());
    EXPECT_EQ(std::memcmp(w.left.data(), ref.left.data(), ref.left.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(w.right.data(), ref.right.data(), ref.right.size() * sizeof(float)), 0);
}

TEST_F(cli, IntegerOutputWithoutNormalisationIsTheRenderQuantised)
{
    const Wav w = renderOk({ "render", "--inst", "tom", "--kit", "Studio Acoustic", "--bits", "24",
                             "--no-normalize", "-o", "t.wav" },
                           "t.wav");
    const kv::Rendered ref = kv::renderHit(expectedSnapshot("Studio Acoustic", {}), kv::Inst::tom, 48000.0f, 1.0f,
                                           6.0f, false, 1);
    ASSERT_EQ(w.left.size(), ref.left.size());
    for (size_t i = 0; i < ref.left.size(); ++i)
    {
        // Samples beyond full scale are clamped, since 24-bit output cannot hold them. The
        // tolerance is two steps of 1/8388608.
        ASSERT_NEAR(w.left[i], std::clamp(ref.left[i], -1.0f, 1.0f), 2.0 / 8388608) << "sample " << i;
        ASSERT_NEAR(w.right[i], std::clamp(ref.right[i], -1.0f, 1.0f), 2.0 / 8388608) << "sample " << i;
    }
}

// ---- bad input ------------------------------------------------------------

struct ErrorCase
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* mention; // text the error line must contain, or nullptr
};

TEST_F(cli, BadInputFailsCleanlyAndWritesNothing)
{
    const std::string out = "out.wav";
    // Usage and validation errors are expected to exit with 2; the one output-folder failure is
    // expected to exit with 1.
    const ErrorCase cases[] = {
        { "no command", {}, 2, nullptr },
        { "unknown command", { "dance", "--inst", "kick", "-o", out }, 2, "dance" },
        { "unknown instrument", { "render", "--inst", "cowbell", "-o", out }, 2, "cowbell" },
        { "missing instrument", { "render", "-o", out }, 2, "--inst" },
        { "unknown kit name", { "render", "--inst", "kick", "--kit", "Polka", "-o", out }, 2, "Polka" },
        { "kit number out of range", { "render", "--inst", "kick", "--kit", "9", "-o", out }, 2, nullptr },
        { "unknown parameter", { "render", "--inst", "kick", "--set", "kick_wobble=1", "-o", out }, 2, "kick_wobble" },
        { "set without a value", { "render", "--inst", "kick", "--set", "kick_decay", "-o", out }, 2, nullptr },
        { "value not a number", { "render", "--inst", "kick", "--set", "kick_decay=long", "-o", out }, 2, "long" },
        { "value with a foreign unit", { "render", "--inst", "kick", "--set", "kick_decay=1 sec", "-o", out }, 2, nullptr },
        { "value above range", { "render", "--inst", "kick", "--set", "kick_decay=9", "-o", out }, 2, "0.08 .. 3" },
        { "value below range", { "render", "--inst", "snare", "--set", "outGain=-30", "-o", out }, 2, "-24 .. 12" },
        { "value not finite", { "render", "--inst", "snare", "--set", "glue=nan", "-o", out }, 2, nullptr },
        { "zero rate", { "render", "--inst", "kick", "--rate", "0", "-o", out }, 2, "--rate" },
        { "negative rate", { "render", "--inst", "kick", "--rate", "-48000", "-o", out }, 2, "--rate" },
        { "rate not a number", { "render", "--inst", "kick", "--rate", "fast", "-o", out }, 2, "--rate" },
        { "velocity above 1", { "render", "--inst", "kick", "--velocity", "1.5", "-o", out }, 2, "--velocity" },
        { "negative seed", { "render", "--inst", "kick", "--seed", "-1", "-o", out }, 2, "--seed" },
        { "unsupported bits", { "render", "--inst", "kick", "--bits", "20", "-o", out }, 2, "--bits" },
        { "zero max seconds", { "render", "--inst", "kick", "--max-seconds", "0", "-o", out }, 2, "--max-seconds" },
        { "missing -o", { "render", "--inst", "kick" }, 2, "-o" },
        { "-o without a file", { "render", "--inst", "kick", "-o" }, 2, "-o" },
        { "unknown option", { "render", "--inst", "kick", "--loud", "-o", out }, 2, "--loud" },
        { "folder that does not exist", { "render", "--inst", "kick", "-o", "missing/out.wav" }, 1, "missing" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        ASSERT_FALSE(r.err.empty());
        // Each failure must print exactly one newline-terminated line on stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err; // one line
        if (c.mention != nullptr)
        {
            EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
        }
        // Nothing may go to stdout on failure.
        EXPECT_TRUE(r.out.empty());
        // workContents() is evaluated again only to name a leftover file when the folder is not
        // empty.
        EXPECT_TRUE(workContents().empty()) << "left behind: " << workContents().front();
    }
}

TEST_F(cli, FailureNeverTouchesAnExistingFile)
{
    // A default snare render provides a known file whose bytes the failed run must leave
    // untouched.
    const RunResult first = run({ "render", "--inst", "snare", "-o", "keep.wav" });
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string before = readText(work / "keep.wav");
    ASSERT_FALSE(before.empty());

    // snare_decay=99 is out of range, so this run is a usage error and keep.wav must stay byte for
    // byte as before.
    const RunResult bad = run({ "render", "--inst", "snare", "--set", "snare_decay=99", "-o", "keep.wav" });
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(readText(work / "keep.wav"), before);

    // A successful render replaces it, leaving no temporary file.
    const RunResult other = run({ "render", "--inst", "kick", "-o", "keep.wav" });
    EXPECT_EQ(other.exitCode, 0) << other.err;
    // A kick render differs from the earlier snare, which shows the file was actually replaced.
    EXPECT_NE(readText(work / "keep.wav"), before);
    // Only keep.wav remains, so no temporary file survived the replacement.
    EXPECT_EQ(workContents(), std::vector<std::string> { "keep.wav" });

    // An output path that is a folder cannot be written and stays a folder.
    fs::create_directory(work / "dir.wav");
    // A folder at the output path is an I/O failure with exit code 1, not a usage error, and the
    // folder must stay there and stay empty.
    const RunResult onDir = run({ "render", "--inst", "kick", "-o", "dir.wav" });
    EXPECT_EQ(onDir.exitCode, 1);
    EXPECT_FALSE(onDir.err.empty());
    EXPECT_TRUE(fs::is_directory(work / "dir.wav"));
    EXPECT_TRUE(fs::is_empty(work / "dir.wav"));
    EXPECT_EQ(workContents(), (std::vector<std::string> { "dir.wav", "keep.wav" }));
}

} // namespace
