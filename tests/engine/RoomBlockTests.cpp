// The room's block path against its sample path: Reverb::processBlock must give
// every output sample, and leave every state value, bit for bit as a
// processSample loop does, whatever the block sizes.

#include "engine/Reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

enum class Delays
{
    fromSize,     // setRoom(size, decay)
    fromPrepare,  // prepare() only
    allShortest,  // setRoom, then every delay at the 8-sample floor
    allLongest,   // setRoom, then every delay at the lineSize - 6 ceiling
    mixed,        // setRoom, then lines 0 and 2 at the floor, 1 and 3 at the ceiling
};

struct RoomCase
{
    double rate;
    float size;
    float decay;
    Delays delays;
};

// The limits setRoom clamps to; sizes 0..1 do not reach the ceiling, so the
// cases that need it set the delays directly.
void setDelays(kv::Reverb& room, Delays d)
{
    const float shortest = 8.0f;
    const float longest = static_cast<float>(room.lineSize - 6);
    for (int i = 0; i < kv::Reverb::kNumLines; ++i)
    {
        if (d == Delays::allShortest || (d == Delays::mixed && i % 2 == 0))
            room.delay[i] = shortest;
        else if (d == Delays::allLongest || d == Delays::mixed)
            room.delay[i] = longest;
    }
}

TEST(RoomBlock, BlocksMatchTheSampleLoopBitForBit)
{
    // Room size 0 and 1, the 8-sample floor and the lineSize - 6 ceiling at
    // both rates; a 100 Hz rate without setRoom leaves delays under 8
    // samples, where the block path must fall back to the sample path.
    const RoomCase cases[] = {
        { 22050.0, 0.0f, 0.3f, Delays::fromSize },     { 22050.0, 1.0f, 1.0f, Delays::fromSize },
        { 22050.0, 0.45f, 0.45f, Delays::allShortest }, { 22050.0, 0.45f, 1.0f, Delays::allLongest },
        { 96000.0, 0.0f, 1.0f, Delays::fromSize },     { 96000.0, 1.0f, 0.7f, Delays::fromSize },
        { 96000.0, 0.45f, 1.0f, Delays::mixed },       { 48000.0, 0.0f, 0.9f, Delays::fromPrepare },
        { 100.0, 0.0f, 0.5f, Delays::fromPrepare },
    };
    // Block sizes cycle through these, including groups of four with 1 to 3 left over.
    const int blockSizes[] = { 1, 4, 7, 64, 3, 2, 61, 16, 5, 700 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " size " << c.size << " delays " << static_cast<int>(c.delays));
        kv::Reverb bySample, byBlock;
        bySample.prepare(c.rate);
        byBlock.prepare(c.rate);
        if (c.delays != Delays::fromPrepare)
        {
            bySample.setRoom(c.size, c.decay, static_cast<float>(c.rate));
            byBlock.setRoom(c.size, c.decay, static_cast<float>(c.rate));
            setDelays(bySample, c.delays);
            setDelays(byBlock, c.delays);
        }

        // Loud noise bursts with silence between them, so the lines fill,
        // saturate, wrap many times and ring on in the gaps.
        const int total = 3 * byBlock.lineSize + 4000;
        std::mt19937 gen(77);
        std::uniform_real_distribution<float> noise(-2.0f, 2.0f);
        std::vector<float> send(static_cast<size_t>(total));
        for (int n = 0; n < total; ++n)
            send[static_cast<size_t>(n)] = (n / 500) % 3 == 0 ? noise(gen) : 0.0f;
        // Non-finite sends are flushed at the line write on both paths.
        send[1601] = std::numeric_limits<float>::quiet_NaN();
        send[3102] = -std::numeric_limits<float>::infinity();

        std::vector<float> blockL(send.size()), blockR(send.size());
        for (int n = 0, b = 0; n < total; ++b)
        {
            const int len = std::min(blockSizes[b % 10], total - n);
            byBlock.processBlock(send.data() + n, blockL.data() + n, blockR.data() + n, len);
            n += len;
        }

        int nonZero = 0;
        for (int n = 0; n < total; ++n)
        {
            const kv::StereoSample s = bySample.processSample(send[static_cast<size_t>(n)]);
            ASSERT_EQ(bits(s.left), bits(blockL[static_cast<size_t>(n)])) << "left at " << n;
            ASSERT_EQ(bits(s.right), bits(blockR[static_cast<size_t>(n)])) << "right at " << n;
            nonZero += s.left != 0.0f;
        }
        EXPECT_GT(nonZero, total / 4) << "the room must actually sound";

        EXPECT_EQ(byBlock.writePos, bySample.writePos);
        for (int i = 0; i < kv::Reverb::kNumLines; ++i)
        {
            EXPECT_EQ(bits(byBlock.lfoPhase[i]), bits(bySample.lfoPhase[i]));
            EXPECT_EQ(bits(byBlock.dampState[i]), bits(bySample.dampState[i]));
            EXPECT_TRUE(byBlock.lines[i] == bySample.lines[i]);
        }
    }
}

} // namespace
