// Per-instrument outputs: an instrument routed out writes its channel's
// output (after its velocity gain) to its own buffers instead of the mix; its
// room send still reaches the shared room on the main output.

#include "AudioChecks.h"

#include "engine/Kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kGuard = 8; // samples past the end of each buffer that must stay untouched

// A neutral bus with levels low enough that the soft clip is never reached.
kv::KitParams quietNeutralBus()
{
    auto p = neutralBus();
    for (int k = 0; k < kv::kNumInsts; ++k)
        p.inst(k)[kv::kLevel] = -12.0f;
    return p;
}

// Buffers for every instrument's own output, with a NaN-filled guard after each.
struct OwnBuffers
{
    std::vector<float> left[kv::kNumInsts], right[kv::kNumInsts];

    kv::Kit::ChannelOutputs route(const std::vector<int>& insts, int n, bool leftOnly = false)
    {
        kv::Kit::ChannelOutputs outs;
        for (int k : insts)
        {
            left[k].assign(static_cast<size_t>(n + kGuard), kNaN);
            outs.left[k] = left[k].data();
            if (!leftOnly)
            {
                right[k].assign(static_cast<size_t>(n + kGuard), kNaN);
                outs.right[k] = right[k].data();
            }
        }
        return outs;
    }
};

bool guardIntact(const std::vector<float>& buffer, int n)
{
    for (size_t i = static_cast<size_t>(n); i < buffer.size(); ++i)
        if (!std::isnan(buffer[i]))
            return false;
    return true;
}

// Renders the same hits on a kit with everything in the mix and on one with
// `routed` sent to their own buffers, in blocks cycling through `sizes`, and
// checks block by block: the routed buffers are fully written (and nothing
// beyond), and the main output plus every routed output gives the mix.
void checkAgainstTheMix(const kv::KitParams& p, const std::vector<int>& routed, const std::vector<int>& sizes,
                        int total, bool leftOnly = false)
{
    kv::Kit mixed, split;
    for (kv::Kit* kit : { &mixed, &split })
    {
        kit->prepare(kRate);
        kit->setParams(p);
    }
    OwnBuffers own;
    std::vector<float> ml, mr, sl, sr;
    int pos = 0, next = 0;
    double loudest = 0.0;
    while (pos < total)
    {
        // Every instrument in turn, a new one every 1500 samples.
        if (pos >= next * 1500)
        {
            const Inst inst = static_cast<Inst>(next % kv::kNumInsts);
            mixed.hit(inst, 0.9f, 0.0f);
            split.hit(inst, 0.9f, 0.0f);
            ++next;
        }
        const int n = std::min(sizes[static_cast<size_t>(next + pos) % sizes.size()], total - pos);
        ml.assign(static_cast<size_t>(n), kNaN);
        mr.assign(static_cast<size_t>(n), kNaN);
        sl.assign(static_cast<size_t>(n), kNaN);
        sr.assign(static_cast<size_t>(n), kNaN);
        const auto outs = own.route(routed, n, leftOnly);
        mixed.process(ml.data(), mr.data(), n);
        split.process(sl.data(), sr.data(), n, outs);
        for (int k : routed)
        {
            ASSERT_TRUE(guardIntact(own.left[k], n)) << "instrument " << k << ", block of " << n;
            if (!leftOnly)
            {
                ASSERT_TRUE(guardIntact(own.right[k], n)) << "instrument " << k << ", block of " << n;
            }
        }
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        {
            double l = sl[i], r = sr[i];
            for (int k : routed)
            {
                ASSERT_FALSE(std::isnan(own.left[k][i])) << "instrument " << k << " left unwritten at " << pos + static_cast<int>(i);
                l += own.left[k][i];
                if (!leftOnly)
                {
                    ASSERT_FALSE(std::isnan(own.right[k][i]));
                    r += own.right[k][i];
                }
            }
            ASSERT_NEAR(l, ml[i], 1e-6) << "left at " << pos + static_cast<int>(i);
            if (!leftOnly)
            {
                ASSERT_NEAR(r, mr[i], 1e-6) << "right at " << pos + static_cast<int>(i);
            }
            loudest = std::max(loudest, std::fabs(static_cast<double>(ml[i])));
        }
        pos += n;
    }
    EXPECT_GT(loudest, 0.05);
    EXPECT_LT(loudest, 0.9) << "the soft clip was reached";
}

TEST(ChannelOutputs, RoutedOutputsPlusTheMainOutputGiveTheMix)
{
    const std::vector<int> sizes = { 1, 64, 65, 300, 4096, 3, 128, 63, 1000 };
    const std::vector<std::vector<int>> routings = { {}, { 0 }, { 1, 4 }, { 5 }, { 0, 1, 2, 3, 4, 5 }, { 2, 3 } };
    for (const auto& routed : routings)
    {
        SCOPED_TRACE(testing::Message() << routed.size() << " routed, first " << (routed.empty() ? -1 : routed[0]));
        checkAgainstTheMix(quietNeutralBus(), routed, sizes, 24000);
    }
    // A mono bus: only the left buffer given. The right side is dropped.
    SCOPED_TRACE("left only");
    checkAgainstTheMix(quietNeutralBus(), { 1 }, sizes, 9000, true);
}

TEST(ChannelOutputs, EveryBlockSizeFromOneTo4096)
{
    // Sizes 1, 2, ..., 4096 in turn; the kick and the closed hat routed out.
    // No room sends, so that the room rests and the 17 million samples stay quick.
    std::vector<int> sizes(4096);
    for (int n = 1; n <= 4096; ++n)
        sizes[static_cast<size_t>(n - 1)] = n;
    kv::Kit mixed, split;
    auto p = quietNeutralBus();
    for (int k = 0; k < kv::kNumInsts; ++k)
        p.inst(k)[kv::kRoom] = 0.0f;
    for (kv::Kit* kit : { &mixed, &split })
    {
        kit->prepare(kRate);
        kit->setParams(p);
    }
    OwnBuffers own;
    std::vector<float> ml(4096), mr(4096), sl(4096), sr(4096);
    int sinceHit = 1 << 30;
    for (int n : sizes)
    {
        if (sinceHit > 24000)
        {
            for (Inst inst : { Inst::kick, Inst::chat, Inst::snare })
            {
                mixed.hit(inst, 1.0f, 0.0f);
                split.hit(inst, 1.0f, 0.0f);
            }
            sinceHit = 0;
        }
        const auto outs = own.route({ 0, 4 }, n);
        mixed.process(ml.data(), mr.data(), n);
        split.process(sl.data(), sr.data(), n, outs);
        for (int k : { 0, 4 })
        {
            ASSERT_TRUE(guardIntact(own.left[k], n) && guardIntact(own.right[k], n)) << "block of " << n;
        }
        double error = 0.0;
        bool written = true;
        for (size_t i = 0; i < static_cast<size_t>(n); ++i)
        {
            const double l = static_cast<double>(sl[i]) + own.left[0][i] + own.left[4][i];
            const double r = static_cast<double>(sr[i]) + own.right[0][i] + own.right[4][i];
            error = std::max({ error, std::fabs(l - ml[i]), std::fabs(r - mr[i]) });
            written = written && !std::isnan(l + r);
        }
        ASSERT_TRUE(written) << "block of " << n;
        ASSERT_LE(error, 1e-6) << "block of " << n;
        sinceHit += n;
    }
}

TEST(ChannelOutputs, NothingRoutedIsTheMixBitForBit)
{
    // The full bus: glue, tape, room.
    auto p = kv::KitParams::defaults();
    p[kv::kHumanize] = 0.4f;
    kv::Kit plain, routed;
    std::vector<float> a, b;
    for (kv::Kit* kit : { &plain, &routed })
    {
        kit->prepare(kRate);
        kit->setParams(p);
        for (int k = 0; k < kv::kNumInsts; ++k)
            kit->hit(static_cast<Inst>(k), 0.8f, 0.0f);
    }
    std::vector<float> l(1000), r(1000);
    for (int block = 0; block < 30; ++block)
    {
        plain.process(l.data(), r.data(), 1000);
        a.insert(a.end(), l.begin(), l.end());
        a.insert(a.end(), r.begin(), r.end());
        routed.process(l.data(), r.data(), 1000, kv::Kit::ChannelOutputs {});
        b.insert(b.end(), l.begin(), l.end());
        b.insert(b.end(), r.begin(), r.end());
    }
    EXPECT_EQ(firstDifference(a, b), a.size());
}

TEST(ChannelOutputs, ARoutedInstrumentLeavesTheMainOutputAndTheBus)
{
    // The full bus on the main output; the kick routed out.
    auto p = kv::KitParams::defaults();
    p[kv::kHumanize] = 0.0f;
    p[kv::kGlue] = 1.0f;
    p[kv::kTape] = 1.0f;
    p[kv::kOutLevel] = 0.5f;
    const int kick = kv::instIndex(Inst::kick);
    const int n = 24000;

    struct Result
    {
        std::vector<float> mainL, mainR, ownL, ownR;
    };
    const auto render = [&](const kv::KitParams& q) {
        kv::Kit kit;
        kit.prepare(kRate);
        kit.setParams(q);
        kit.hit(Inst::kick, 1.0f, 0.0f);
        Result res { std::vector<float>(n), std::vector<float>(n), std::vector<float>(n), std::vector<float>(n) };
        kv::Kit::ChannelOutputs outs;
        outs.left[kick] = res.ownL.data();
        outs.right[kick] = res.ownR.data();
        kit.process(res.mainL.data(), res.mainR.data(), n, outs);
        return res;
    };

    // Without a room send, nothing of the kick reaches the main output.
    auto dry = p;
    dry.inst(kick)[kv::kRoom] = 0.0f;
    const Result noSend = render(dry);
    EXPECT_EQ(peakAbs(noSend.mainL), 0.0f);
    EXPECT_EQ(peakAbs(noSend.mainR), 0.0f);
    EXPECT_GT(peakAbs(noSend.ownL), 0.1f);

    // With one, the main output carries the room's return, which starts one
    // line delay (at least 35 ms x 1.085 at the default size) after the hit.
    auto wet = p;
    wet.inst(kick)[kv::kRoom] = 0.5f;
    const Result send = render(wet);
    const size_t lineDelay = static_cast<size_t>(0.035 * 1.085 * kRate);
    EXPECT_EQ(peakAbs(send.mainL, 0, lineDelay - 4), 0.0f);
    EXPECT_GT(peakAbs(send.mainL), 1e-3f);
    EXPECT_EQ(firstDifference(send.ownL, noSend.ownL), static_cast<size_t>(n)) << "the send does not change the own output";

    // The own output passes none of the bus: the same with a neutral bus.
    auto neutral = dry;
    neutral[kv::kGlue] = 0.0f;
    neutral[kv::kTape] = 0.0f;
    neutral[kv::kOutLevel] = 1.0f;
    neutral[kv::kRoomMix] = 0.0f;
    const Result plain = render(neutral);
    EXPECT_EQ(firstDifference(plain.ownL, noSend.ownL), static_cast<size_t>(n));
    EXPECT_EQ(firstDifference(plain.ownR, noSend.ownR), static_cast<size_t>(n));
}

} // namespace
