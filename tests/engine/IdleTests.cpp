// An idle kit: once every voice has ended and the room and the bus have
// decayed below -180 dB, the kit clears what is left, reports isSilent() and
// writes exact zeros without running the room or the bus, until the next hit.

#include "AudioChecks.h"

#include "engine/HatVoice.h"
#include "engine/Kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool allPositiveZero(const std::vector<float>& x)
{
    for (float v : x)
        if (!(v == 0.0f) || std::signbit(v))
            return false;
    return true;
}

TEST(Idle, APreparedKitIsSilentAndWritesExactZeros)
{
    kv::Kit kit;
    kit.prepare(48000.0);
    kit.setParams(kv::KitParams::defaults());
    EXPECT_TRUE(kit.isSilent());
    for (int n : { 1, 63, 64, 65, 1000, 4096 })
    {
        std::vector<float> l(static_cast<size_t>(n), kNaN), r(static_cast<size_t>(n), kNaN);
        std::vector<float> ownL(static_cast<size_t>(n), kNaN), ownR(static_cast<size_t>(n), kNaN);
        kit.process(l.data(), r.data(), n);
        EXPECT_TRUE(allPositiveZero(l) && allPositiveZero(r)) << n;
        kv::Kit::ChannelOutputs outs;
        outs.left[2] = ownL.data();
        outs.right[2] = ownR.data();
        kit.process(l.data(), r.data(), n, outs);
        EXPECT_TRUE(allPositiveZero(ownL) && allPositiveZero(ownR)) << n;
    }
    EXPECT_TRUE(kit.isSilent());
}

// After one hit of every instrument the kit falls silent by itself, and only
// after its output has died away far below hearing: the hats end even where
// some of their partials are muted (low rates, tuned up), and the room's
// tail is cleared only once it lies below -180 dB.
TEST(Idle, EveryInstrumentStruckOnceEndsInSilence)
{
    struct Case
    {
        double rate;
        float hatTune;
    };
    const Case cases[] = { { 48000.0, 0.0f }, { 48000.0, 12.0f }, { 44100.0, 7.0f }, { 22050.0, 0.0f },
                           { 24000.0, 0.0f }, { 96000.0, 12.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, hats at " << c.hatTune << " st");
        auto p = kv::KitParams::defaults();
        p.inst(kv::instIndex(Inst::chat))[kv::kTune] = c.hatTune;
        p.inst(kv::instIndex(Inst::ohat))[kv::kTune] = c.hatTune;
        kv::Kit kit;
        kit.prepare(c.rate);
        kit.setParams(p);
        for (int k = 0; k < kv::kNumInsts; ++k)
            kit.hit(static_cast<Inst>(k), 1.0f, 0.0f);
        EXPECT_FALSE(kit.isSilent());

        const int block = 512;
        std::vector<float> l(block), r(block);
        std::vector<float> lastSecond; // the output's magnitude over the last second rendered
        const int limit = static_cast<int>(30.0 * c.rate);
        const size_t second = static_cast<size_t>(c.rate);
        int t = 0;
        while (!kit.isSilent() && t < limit)
        {
            kit.process(l.data(), r.data(), block);
            t += block;
            for (int i = 0; i < block; ++i)
                lastSecond.push_back(std::max(std::fabs(l[static_cast<size_t>(i)]), std::fabs(r[static_cast<size_t>(i)])));
            if (lastSecond.size() > 2 * second)
                lastSecond.erase(lastSecond.begin(), lastSecond.end() - static_cast<std::ptrdiff_t>(second));
        }
        ASSERT_TRUE(kit.isSilent()) << "still sounding after 30 s";
        EXPECT_LT(t / c.rate, 15.0);
        EXPECT_FALSE(kit.anyVoiceActive());
        const auto tail = std::vector<float>(lastSecond.end() - static_cast<std::ptrdiff_t>(second / 10), lastSecond.end());
        EXPECT_LT(peakAbs(tail), 1e-8f) << "the last 100 ms before silence, below -160 dB";

        // Silent from then on: exact zeros.
        for (int b = 0; b < 50; ++b)
        {
            std::fill(l.begin(), l.end(), kNaN);
            std::fill(r.begin(), r.end(), kNaN);
            kit.process(l.data(), r.data(), block);
            ASSERT_TRUE(allPositiveZero(l) && allPositiveZero(r));
        }
        EXPECT_TRUE(kit.isSilent());
    }
}

TEST(Idle, AHitAfterSilenceSoundsWithItsRoomAgain)
{
    auto p = kv::KitParams::defaults();
    const int snare = kv::instIndex(Inst::snare);
    p.inst(snare)[kv::kRoom] = 1.0f;
    kv::Kit kit;
    kit.prepare(48000.0);
    kit.setParams(p);
    std::vector<float> l(4800), r(4800);
    kit.process(l.data(), r.data(), 4800);
    ASSERT_TRUE(kit.isSilent());

    kit.hit(Inst::snare, 1.0f, 0.0f);
    EXPECT_FALSE(kit.isSilent());
    kit.process(l.data(), r.data(), 4800);
    EXPECT_GT(peakAbs(l), 0.05f);
    // Once the snare has ended, its room still rings.
    int t = 0;
    while (kit.anyVoiceActive() && t < 48000 * 5)
    {
        kit.process(l.data(), r.data(), 480);
        t += 480;
    }
    ASSERT_FALSE(kit.anyVoiceActive());
    kit.process(l.data(), r.data(), 4800);
    EXPECT_GT(peakAbs(l), 1e-6f) << "the room's tail";
    EXPECT_FALSE(kit.isSilent());
}

TEST(Idle, TheGlueEnvelopeDecaysToZeroBeforeTheKitCountsAsSilent)
{
    auto p = kv::KitParams::defaults();
    p[kv::kGlue] = 1.0f;
    kv::Kit kit;
    kit.prepare(48000.0);
    kit.setParams(p);
    kit.hit(Inst::kick, 1.0f, 0.0f);
    std::vector<float> l(1024), r(1024);
    for (int i = 0; i < 48 * 20 && !kit.isSilent(); ++i)
        kit.process(l.data(), r.data(), 1024);
    ASSERT_TRUE(kit.isSilent());
    EXPECT_EQ(kit.glue.envelope(), 0.0f);
    EXPECT_TRUE(kit.reverb.isSilent());
}

TEST(Room, ClearsOnlyOnceEveryValueHasFallenBelowTheFloor)
{
    kv::Reverb room;
    room.prepare(48000.0);
    room.setRoom(0.45f, 0.45f, 48000.0f);
    EXPECT_TRUE(room.isSilent());
    EXPECT_TRUE(room.hasDecayed());

    // Zero sends leave a silent room exactly as it was.
    std::vector<float> zeros(64, 0.0f), l(64), r(64);
    const int pos = room.writePos;
    const float lfo = room.lfoPhase[0];
    room.processBlock(zeros.data(), l.data(), r.data(), 64);
    EXPECT_TRUE(room.isSilent());
    EXPECT_EQ(room.writePos, pos);
    EXPECT_EQ(room.lfoPhase[0], lfo);
    EXPECT_TRUE(allPositiveZero(l) && allPositiveZero(r));

    // A burst, then zeros until the room reports it has decayed.
    std::vector<float> burst(64, 0.5f);
    room.processBlock(burst.data(), l.data(), r.data(), 64);
    EXPECT_FALSE(room.isSilent());
    EXPECT_FALSE(room.hasDecayed());
    int blocks = 0;
    while (!room.hasDecayed() && blocks < 48000 * 20 / 64)
    {
        room.processBlock(zeros.data(), l.data(), r.data(), 64);
        ++blocks;
    }
    ASSERT_TRUE(room.hasDecayed());
    float largest = 0.0f;
    for (const auto& line : room.lines)
        for (float v : line)
            largest = std::max(largest, std::fabs(v));
    EXPECT_LT(largest, kv::Reverb::kSilenceFloor);
    EXPECT_GT(largest, 0.0f) << "decayed, not yet cleared";
    EXPECT_FALSE(room.isSilent());
    room.clear();
    EXPECT_TRUE(room.isSilent());
    for (const auto& line : room.lines)
        for (float v : line)
            ASSERT_EQ(v, 0.0f);
}

// A hat whose top partial is muted ends when the same hat ends at a rate
// where nothing is muted: a muted partial's level decays like the others, so
// the voice never waits on a partial that cannot be heard.
TEST(Hat, EndsOnTimeWhenItsTopPartialIsMuted)
{
    struct Case
    {
        float rate;
        float tune;
    };
    const Case cases[] = { { 22050.0f, 0.0f }, { 24000.0f, 0.0f }, { 44100.0f, 7.0f }, { 48000.0f, 12.0f } };
    for (Inst inst : { Inst::chat, Inst::ohat })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << kv::instIndex(inst) << " at " << c.rate << " Hz, tune " << c.tune);
            Block p = defaultBlock(inst);
            p[kv::kTune] = c.tune;
            kv::HatVoice muted, reference;
            muted.prepare(c.rate);
            reference.prepare(96000.0f);
            muted.trigger(p.data(), hitInfo(1.0f, 7));
            reference.trigger(p.data(), hitInfo(1.0f, 7));
            ASSERT_EQ(muted.partial(kv::HatVoice::kNumPartials - 1).inc, 0.0f) << "the top partial is muted";
            ASSERT_GT(reference.partial(kv::HatVoice::kNumPartials - 1).inc, 0.0f);

            kv::HatVoice byBlock = muted; // the block path must end on the same sample
            std::vector<float> out;
            int n = 0;
            const int limit = static_cast<int>(20.0f * c.rate);
            while (n < limit)
            {
                out.push_back(muted.process(p.data()));
                ++n;
                if (!muted.active())
                    break;
            }
            const int refLength = activeLength(reference, p.data(), static_cast<int>(20.0f * 96000.0f));
            ASSERT_LT(n, limit) << "never ends";
            EXPECT_NEAR(n / c.rate, refLength / 96000.0, 0.002);
            EXPECT_LT(peakAbs(out, out.size() - static_cast<size_t>(0.01f * c.rate)), 1e-3f) << "quiet when it ends";

            int blockLength = 0;
            float chunk[64];
            while (blockLength < limit)
            {
                blockLength += byBlock.processBlock(p.data(), chunk, 64);
                if (!byBlock.active())
                    break;
            }
            EXPECT_EQ(blockLength, n);
        }
}

} // namespace
