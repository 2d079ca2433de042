// Golden renders: the SHA-256 of the raw 32-bit float output of a fixed set of
// renders, compared with the hashes recorded in golden/hashes.txt. They pin
// every output bit of the engine, so a speed-up that changes a single sample
// fails here. The set: every instrument of every factory kit at 48 kHz, the
// Default kit at 44.1 and 96 kHz, humanized round-robin renders, and a live kit
// sequence with steals, hat chokes, retriggers, a kit change and odd block sizes.
//
// Regenerate the file only when a sound is meant to change:
//   make golden            (or KORVANE_GOLDEN=1 korvane_engine_tests --gtest_filter='Golden*')

#include "engine/Kit.h"
#include "model/Presets.h"
#include "render/RenderHit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// ---- SHA-256 (FIPS 180-4) ---------------------------------------------------------

class Sha256
{
public:
    // Buffers input into 64-byte blocks and compresses each block as soon as it fills, so data may
    // arrive in pieces of any size with the same result. total counts every byte passed in,
    // including the padding that hex() adds later.
    void add(const void* data, size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        total += size;
        while (size > 0)
        {
            // Takes as many bytes as still fit in the block. For example, with 40 bytes buffered
            // and 100 arriving, 24 complete the block and are compressed, then 64 more form a
            // second block, and the last 12 stay buffered.
            const size_t n = std::min(size, sizeof(buffer) - used);
            std::memcpy(buffer + used, p, n);
            used += n;
            p += n;
            size -= n;
            if (used == sizeof(buffer))
            {
                compress(buffer);
                used = 0;
            }
        }
    }

    // Finishes the hash by padding the buffered state in place and compressing it, so each Sha256
    // object yields one digest.
    std::string hex()
    {
        // The bit length is read before padding, because the padding goes through add() and raises
        // total.
        const std::uint64_t bits = total * 8u;
        const std::uint8_t one = 0x80;
        add(&one, 1);
        const std::uint8_t zero = 0;
        // Adds zeros until 56 bytes are buffered, leaving 8 for the length. If the 0x80 lands past
        // byte 55, add() compresses a full block and the zeros continue in a fresh one. The
        // 56-byte test message is such a case: it ends with used at 57 and needs a second padding
        // block.
        while (used != 56)
            add(&zero, 1);
        std::uint8_t len[8];
        // Writes the bit count big-endian, most significant byte first.
        for (int i = 0; i < 8; ++i)
            len[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        // These 8 bytes bring used to 64, which runs the final compress.
        add(len, 8);
        static const char* digits = "0123456789abcdef";
        std::string out;
        // Each of the eight state words gives eight hex digits, high nibble first, for 64
        // characters in all.
        for (std::uint32_t word : h)
            for (int shift = 28; shift >= 0; shift -= 4)
                out += digits[(word >> shift) & 0xFu];
        return out;
    }

private:
    // Rotates right by n. Callers pass only 2 to 25, so neither shift reaches 32.
    static std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // One compression step: mixes a 64-byte block into the running state h.
    void compress(const std::uint8_t* block)
    {
        static constexpr std::uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };
        // Builds the message schedule. The first 16 words are read big-endian from the block, and
        // words 16 to 63 are expanded from earlier ones.
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t(block[4 * i]) << 24) | (std::uint32_t(block[4 * i + 1]) << 16)
                   | (std::uint32_t(block[4 * i + 2]) << 8) | std::uint32_t(block[4 * i + 3]);
        for (int i = 16; i < 64; ++i)
        {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The working variables start from the running state. The eighth one is called hh so that
        // it does not shadow the array h.
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i)
        {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Adding the block's result into h chains the blocks, so the digest depends on every block
        // and on their order.
        h[0] += a; h[1] += b; h[2] += c; h[3] += d;
        h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }

    // The starting state of SHA-256. hex() prints these words once all input has been compressed.
    std::uint32_t h[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };
    // Holds the partial block. used counts its bytes and stays between 0 and 63 between calls.
    std::uint8_t buffer[64] {};
    size_t used = 0;
    std::uint64_t total = 0;
};

TEST(GoldenSha256, MatchesKnownDigests)
{
    // Known-answer cases. The empty input hashes only padding, the 56-byte message forces a second
    // padding block, and 1000 bytes span fifteen full blocks with 40 bytes left buffered.
    const struct { std::string text; const char* digest; } cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3" },
    };
    for (const auto& c : cases)
    {
        Sha256 sha;
        sha.add(c.text.data(), c.text.size());
        EXPECT_EQ(sha.hex(), c.digest) << c.text.size() << " bytes";
    }
}

// ---- the golden set ---------------------------------------------------------------

// Left channel's float bytes, then the right channel's, as stored in memory
// (little-endian IEEE 754 on every target we build for).
std::string hashStereo(const std::vector<float>& left, const std::vector<float>& right)
{
    // Hashes both channels as one stream. The appended length counts the left channel's samples,
    // for example 124800 for the 48 kHz sequence.
    Sha256 sha;
    sha.add(left.data(), left.size() * sizeof(float));
    sha.add(right.data(), right.size() * sizeof(float));
    return sha.hex() + " " + std::to_string(left.size());
}

// Factory kit number index over the defaults, its plain values as listed.
kv::KitParams kitSnapshot(size_t index) { return kv::presetParams(kv::kitPresets()[index]); }

std::string kitTag(size_t index)
{
    // Spaces become underscores so that the render name stays a single whitespace-free token in
    // hashes.txt, which readGolden splits on whitespace.
    std::string s = kv::kitPresets()[index].name;
    for (char& c : s)
        if (c == ' ')
            c = '_';
    return s;
}

std::string instId(int k) { return kv::kitDefs()[static_cast<size_t>(k)].id; }

// A live kit driven like a sequencer: hits land between process() calls whose
// sizes cycle through odd lengths of 1..700 samples.
kv::Rendered kitSequence(double rate)
{
    // Starts from the first factory kit. The two altered snapshots below are switched in at 400 ms
    // and 800 ms.
    kv::Kit kit;
    kit.prepare(rate);
    kit.setParams(kitSnapshot(0));

    // A third factory kit with heavy snare, clap and tom settings plus strong glue and tape, so
    // the kit change also changes the bus.
    auto second = kitSnapshot(2);
    second.inst(static_cast<int>(kv::Inst::snare))[kv::kDrive] = 0.7f;
    second.inst(static_cast<int>(kv::Inst::snare))[kv::kCrush] = 0.5f;
    second.inst(static_cast<int>(kv::Inst::clap))[kv::kColor] = -0.6f;
    second.inst(static_cast<int>(kv::Inst::tom))[kv::kColor] = 0.5f;
    second[kv::kGlue] = 0.8f;
    second[kv::kTape] = 0.9f;
    // This snapshot turns glue and tape off and humanize on, so the tail of the sequence also
    // covers the random draws of humanized hits.
    auto third = kitSnapshot(5);
    third[kv::kGlue] = 0.0f;
    third[kv::kTape] = 0.0f;
    third[kv::kHumanize] = 0.6f;

    using kv::Inst;
    struct Event
    {
        double ms;
        std::function<void()> act;
    };
    // Builds a deferred hit. The kit is captured by reference; the instrument, velocity and
    // semitone offset are captured by value. st defaults to 0.
    const auto hit = [&kit](Inst i, float v, float st = 0.0f) { return [&kit, i, v, st] { kit.hit(i, v, st); }; };
    // Events must stay in ascending time order, because the loop below only moves forward through
    // them. Events that share a time fire in the listed order, before the block that starts there.
    const std::vector<Event> events = {
        { 0, hit(Inst::ohat, 1.0f) }, { 0, hit(Inst::kick, 1.0f) },
        { 50, hit(Inst::chat, 0.8f) },                 // chokes the open hat
        { 60, hit(Inst::ohat, 0.5f) },
        { 120, hit(Inst::snare, 1.0f) }, { 120, hit(Inst::clap, 0.9f) },
        { 125, hit(Inst::snare, 0.6f) },               // steals the first snare
        { 130, hit(Inst::snare, 0.3f) },               // retriggers while both sound
        { 300, hit(Inst::tom, 1.0f, -5.0f) }, { 300, hit(Inst::tom, 0.7f, 7.0f) },
        { 400, [&kit, &second] { kit.setParams(second); } },
        { 410, hit(Inst::kick, 0.9f) }, { 410, hit(Inst::ohat, 1.0f) }, { 410, hit(Inst::clap, 1.0f) },
        { 415, hit(Inst::snare, 0.8f) },
        { 600, hit(Inst::chat, 1.0f) }, { 600, hit(Inst::chat, 0.4f) },
        { 800, [&kit, &third] { kit.setParams(third); } },
        { 800, hit(Inst::kick, 0.2f) }, { 820, hit(Inst::tom, 0.5f, 12.0f) }, { 830, hit(Inst::ohat, 0.7f) },
        { 1300, hit(Inst::chat, 0.6f) }, { 1300, hit(Inst::clap, 0.3f) },
    };
    // With endMs at 2600, the render holds at(2600) samples per channel: 124800 at 48 kHz and
    // 114660 at 44.1 kHz.
    const double endMs = 2600.0;

    // No size exceeds 700, the length of bufL and bufR, so process never writes past them.
    static constexpr int kSizes[] = { 1, 700, 37, 256, 5, 433, 64, 129, 2, 611, 3, 97 };
    std::vector<float> left, right;
    std::vector<float> bufL(700), bufR(700);
    size_t next = 0;
    int pos = 0;
    size_t sizeIndex = 0;
    // Converts milliseconds to a sample index, truncating. For example, 125 ms at 44.1 kHz is
    // 5512.5 samples and becomes 5512.
    const auto at = [rate](double ms) { return static_cast<int>(ms * rate / 1000.0); };
    while (pos < at(endMs))
    {
        // Fires every event due at or before pos, so each hit lands between process() calls
        // exactly on its own sample.
        while (next < events.size() && at(events[next].ms) <= pos)
            events[next++].act();
        int n = kSizes[sizeIndex++ % std::size(kSizes)];
        // Clips the block to the end and to the next event. Both bounds lie above pos here, so n
        // is at least 1 and the loop always advances. Clipping makes the real block lengths differ
        // from kSizes, while sizeIndex still moves on by one per block.
        n = std::min(n, at(endMs) - pos);
        if (next < events.size())
            n = std::min(n, at(events[next].ms) - pos);
        kit.process(bufL.data(), bufR.data(), n);
        left.insert(left.end(), bufL.begin(), bufL.begin() + n);
        right.insert(right.end(), bufR.begin(), bufR.begin() + n);
        pos += n;
    }
    kv::Rendered out;
    out.left = std::move(left);
    out.right = std::move(right);
    return out;
}

// Calls put(name, render) for every golden render.
void renderGoldenSet(const std::function<void(const std::string&, const kv::Rendered&)>& put)
{
    // Every instrument of every factory kit at 48 kHz, with the other arguments fixed. Names such
    // as kit/<tag>/<id>/48000 become map keys, so they must stay unique or a later render would
    // overwrite an earlier one.
    for (size_t kit = 0; kit < kv::kitPresets().size(); ++kit)
    {
        const auto p = kitSnapshot(kit);
        for (int k = 0; k < kv::kNumInsts; ++k)
            put("kit/" + kitTag(kit) + "/" + instId(k) + "/48000",
                kv::renderHit(p, static_cast<kv::Inst>(k), 48000.0f, 1.0f, 6.0f, false, 1));
    }

    // The first kit is rendered again at two more rates, so the rate dependence of each instrument
    // is pinned too.
    for (float rate : { 44100.0f, 96000.0f })
    {
        const auto p = kitSnapshot(0);
        for (int k = 0; k < kv::kNumInsts; ++k)
            put("rate/" + instId(k) + "/" + std::to_string(static_cast<int>(rate)),
                kv::renderHit(p, static_cast<kv::Inst>(k), rate, 1.0f, 6.0f, false, 1));
    }

    // Round-robin renders as an export makes them: falling velocities, fresh seeds, humanized.
    for (size_t kit : { size_t(0), size_t(3) })
    {
        const auto p = kitSnapshot(kit);
        for (int k = 0; k < kv::kNumInsts; ++k)
            for (int i = 0; i < 8; ++i)
            {
                // Velocity steps down by 1/12 with i % 4, giving 1, 0.9167, 0.8333 and 0.75. It
                // repeats for i from 4 to 7 with other seeds; the seeds i + 2 (2 to 9) never equal
                // the 1 used above.
                const float velocity = 1.0f - 0.25f * static_cast<float>(i % 4) / 3.0f;
                put("roundrobin/" + kitTag(kit) + "/" + instId(k) + "/" + std::to_string(i),
                    kv::renderHit(p, static_cast<kv::Inst>(k), 48000.0f, velocity, 6.0f, true,
                                  static_cast<unsigned>(i + 2)));
            }
    }

    put("sequence/48000", kitSequence(48000.0));
    put("sequence/44100", kitSequence(44100.0));
}

// Every golden render by name, each as "hash length".
std::map<std::string, std::string> goldenHashes()
{
    std::map<std::string, std::string> out;
    // std::map keeps the names sorted, so the file that is written has the same order however the
    // renders are produced.
    renderGoldenSet([&out](const std::string& name, const kv::Rendered& r) { out[name] = hashStereo(r.left, r.right); });
    return out;
}

// The tests' source folder comes from the build (KORVANE_TESTS_DIR), not from
// __FILE__, which a compiler cache may have made relative.
std::string goldenPath()
{
    return std::string(KORVANE_TESTS_DIR) + "/engine/golden/hashes.txt";
}

std::map<std::string, std::string> readGolden()
{
    std::map<std::string, std::string> out;
    // A missing file yields no lines and an empty map, which the test then reports.
    std::ifstream in(goldenPath());
    std::string line;
    while (std::getline(in, line))
    {
        // Skips blank lines and the '#' header lines that regeneration writes.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name, hash, length;
        // Drops lines with fewer than three fields and ignores any extra ones. The stored value
        // takes the same "hash length" form that hashStereo produces, so the two compare as plain
        // strings.
        if (fields >> name >> hash >> length)
            out[name] = hash + " " + length;
    }
    return out;
}

TEST(GoldenRenders, EveryRenderMatchesItsRecordedHash)
{
    const auto actual = goldenHashes();

    // Regenerates only when the variable is exactly "1". It then writes every current hash and
    // returns without comparing anything.
    const char* regenerate = std::getenv("KORVANE_GOLDEN");
    if (regenerate != nullptr && std::string(regenerate) == "1")
    {
        std::ofstream out(goldenPath());
        ASSERT_TRUE(out.good()) << "cannot write " << goldenPath();
        out << "# Korvane golden renders: name, SHA-256 of the left then right float samples, length.\n"
               "# Written by `make golden`; never edit by hand.\n";
        for (const auto& [name, value] : actual)
            out << name << " " << value << "\n";
        std::cout << "wrote " << actual.size() << " golden hashes to " << goldenPath() << "\n";
        return;
    }

    const auto expected = readGolden();
    // An empty map means the file is missing or holds only comments.
    ASSERT_FALSE(expected.empty()) << "no golden hashes in " << goldenPath() << " (make golden writes them)";
    // Checks both directions. Each render needs a matching record, and the following loop flags
    // records whose render no longer exists.
    for (const auto& [name, value] : actual)
    {
        const auto it = expected.find(name);
        if (it == expected.end())
            ADD_FAILURE() << name << " has no recorded hash";
        else
            EXPECT_EQ(value, it->second) << name << " (hash length)";
    }
    for (const auto& [name, value] : expected)
        EXPECT_TRUE(actual.count(name) == 1) << name << " is recorded but no longer rendered";
}

// For a change that is allowed to move the last bits (a new math routine), the
// renders from before it are kept and the new ones compared with them:
//   KORVANE_GOLDEN_DUMP=dir    writes every golden render as raw floats into dir
//   KORVANE_GOLDEN_COMPARE=dir checks equal lengths and a largest difference of at most 1e-5
std::string dumpFile(const std::string& dir, std::string name)
{
    // Replaces the name's slashes so that each render becomes one file directly in dir; for
    // example, sequence/48000 becomes dir/sequence_48000.f32.
    for (char& c : name)
        if (c == '/')
            c = '_';
    return dir + "/" + name + ".f32";
}

TEST(GoldenRenders, DumpOrCompareWithEarlierRenders)
{
    const char* dump = std::getenv("KORVANE_GOLDEN_DUMP");
    const char* compare = std::getenv("KORVANE_GOLDEN_COMPARE");
    // The test is skipped unless one of the variables is set. With both set, the callback's early
    // return makes the dump win and nothing is compared.
    if (dump == nullptr && compare == nullptr)
        GTEST_SKIP() << "KORVANE_GOLDEN_DUMP or KORVANE_GOLDEN_COMPARE not set";

    double largest = 0.0;
    std::string largestName;
    renderGoldenSet([&](const std::string& name, const kv::Rendered& r) {
        if (dump != nullptr)
        {
            // Uses the same layout that the hash covers: all left samples, then all right samples.
            std::ofstream out(dumpFile(dump, name), std::ios::binary);
            out.write(reinterpret_cast<const char*>(r.left.data()), static_cast<std::streamsize>(r.left.size() * sizeof(float)));
            out.write(reinterpret_cast<const char*>(r.right.data()), static_cast<std::streamsize>(r.right.size() * sizeof(float)));
            // An ASSERT inside the callback returns only from the lambda, so rendering continues
            // with the next name.
            ASSERT_TRUE(out.good()) << name;
            return;
        }
        // Opening at the end makes tellg() return the file size in bytes.
        std::ifstream in(dumpFile(compare, name), std::ios::binary | std::ios::ate);
        ASSERT_TRUE(in.good()) << name << " was not dumped";
        const auto bytes = static_cast<size_t>(in.tellg());
        // The file must hold both channels of r.size() samples; the right channel starts at index
        // r.size() in before.
        ASSERT_EQ(bytes, 2 * r.size() * sizeof(float)) << name << ": the length changed";
        std::vector<float> before(2 * r.size());
        in.seekg(0);
        in.read(reinterpret_cast<char*>(before.data()), static_cast<std::streamsize>(bytes));
        ASSERT_TRUE(in.good()) << name;
        // Differences are taken in double. The largest one and the render it came from are kept
        // for the report.
        for (size_t i = 0; i < r.size(); ++i)
            for (const double d : { std::fabs(double(before[i]) - double(r.left[i])),
                                    std::fabs(double(before[r.size() + i]) - double(r.right[i])) })
                if (!(d <= largest))
                {
                    largest = d;
                    largestName = name;
                }
    });
    // Only a compare run reports and checks the limit of 1e-5.
    if (compare != nullptr)
    {
        std::cout << "largest difference " << largest << " in " << largestName << "\n";
        EXPECT_LE(largest, 1e-5) << largestName;
    }
}

} // namespace
