// Auditions of rendered buffers (candidates that are not the current sound)
// played through the processor's output, and the velocity of the last pad
// click, at which callers render them.

#include "ProcessorTestUtils.h"

#include "render/RenderHit.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

using namespace kvtest;

namespace
{

// A recognisable render: a ramp of the given length, left and right apart.
kv::Rendered ramp(int length, float scale = 1.0f)
{
    kv::Rendered r;
    for (int i = 0; i < length; ++i)
    {
        // Sample i on the left is scale·0.5·(i+1)/length, so for length 4 the left runs 0.125,
        // 0.25, 0.375, 0.5. Starting from i+1 keeps the first sample nonzero, so an audition that
        // started late or skipped its first sample would show.
        r.left.push_back(scale * 0.5f * static_cast<float>(i + 1) / static_cast<float>(length));
        // The right channel is minus half the left, so a swapped channel or a mono sum would not
        // match the render.
        r.right.push_back(-scale * 0.25f * static_cast<float>(i + 1) / static_cast<float>(length));
    }
    return r;
}

// The difference of two outputs, sample by sample (what the audition added).
Stereo minus(const Stereo& a, const Stereo& b)
{
    Stereo d;
    // Walks the length of a and indexes b alike, so b must be at least as long; here both come
    // from runBlocks with the same total.
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        d.left.push_back(a.left[i] - b.left[i]);
        d.right.push_back(a.right[i] - b.right[i]);
    }
    return d;
}

} // namespace

TEST(RenderedAudition, PlaysFromTheNextBlockMixedAfterTheKit)
{
    struct Case
    {
        const char* name;
        int length;
        std::function<void(KorvaneProcessor&)> kitNotes; // what the kit plays meanwhile
    };
    const Case cases[] = {
        { "over a silent kit", 3 * kBlock + 100, [](KorvaneProcessor&) {} },
        { "shorter than a block", 100, [](KorvaneProcessor&) {} },
        { "over a playing kit", 2 * kBlock, [](KorvaneProcessor& p) { p.audition(1, 0.8f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        KorvaneProcessor proc;
        // Goes through every step proc does except the audition, so subtracting its output cancels
        // the kit's share and leaves only what the audition added.
        KorvaneProcessor without; // the same kit, no audition
        for (auto* p : { &proc, &without })
        {
            p->prepareToPlay(kRate, kBlock);
            // One block is played before the handover, so the audition has to start at a later
            // block boundary rather than at the processor's first block.
            runBlock(*p, kBlock);
            c.kitNotes(*p);
        }
        const auto hit = ramp(c.length);
        ASSERT_TRUE(proc.auditionRendered(hit));

        const int total = 5 * kBlock;
        // Five blocks cover the longest case, 3·kBlock+100 samples, and leave silence after it to
        // check that nothing keeps playing.
        const auto added = minus(runBlocks(proc, total), runBlocks(without, total));
        for (int i = 0; i < total; ++i)
        {
            // Sample i of the difference must equal sample i of the render, with no delay or gain,
            // and zero once the render has ended.
            const bool playing = i < c.length;
            ASSERT_NEAR(added.left[static_cast<size_t>(i)], playing ? hit.left[static_cast<size_t>(i)] : 0.0f, 1e-6f)
                << "sample " << i;
            ASSERT_NEAR(added.right[static_cast<size_t>(i)], playing ? hit.right[static_cast<size_t>(i)] : 0.0f, 1e-6f)
                << "sample " << i;
        }
    }
}

TEST(RenderedAudition, ANewAuditionReplacesTheOnePlaying)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    // Opposite scales give the two renders opposite signs, so a mix of them, or the wrong one
    // playing, cannot pass for the second.
    const auto first = ramp(10 * kBlock, 1.0f);
    const auto second = ramp(kBlock + 10, -1.0f);
    ASSERT_TRUE(proc.auditionRendered(first));
    const auto a = runBlocks(proc, kBlock);
    // Sample 5 of the first block matches the render's sample 5, so the audition played from its
    // own start.
    EXPECT_FLOAT_EQ(a.left[5], first.left[5]);

    // Two more before the next block: only the newest plays, from its start.
    ASSERT_TRUE(proc.auditionRendered(ramp(kBlock, 0.3f)));
    ASSERT_TRUE(proc.auditionRendered(second));
    // Three blocks cover the second render's kBlock+10 samples and then silence, which also shows
    // that the rest of the first render is gone.
    const auto b = runBlocks(proc, 3 * kBlock);
    for (int i = 0; i < 3 * kBlock; ++i)
        ASSERT_FLOAT_EQ(b.left[static_cast<size_t>(i)], i < kBlock + 10 ? second.left[static_cast<size_t>(i)] : 0.0f)
            << i;

    // An empty render stops what plays.
    ASSERT_TRUE(proc.auditionRendered(first));
    runBlocks(proc, kBlock);
    // An empty render is accepted rather than refused, and it silences what is playing.
    ASSERT_TRUE(proc.auditionRendered(kv::Rendered()));
    EXPECT_EQ(peakOf(runBlocks(proc, kBlock).left), 0.0f);
}

TEST(RenderedAudition, MonoOutputTakesTheLeftChannelAsTheKitDoes)
{
    KorvaneProcessor proc;
    // No inputs and a single output channel.
    proc.setPlayConfigDetails(0, 1, kRate, kBlock);
    proc.prepareToPlay(kRate, kBlock);
    const auto hit = ramp(kBlock);
    ASSERT_TRUE(proc.auditionRendered(hit));
    // The buffer has only channel 0, and it must carry the render's left channel.
    const auto out = runBlock(proc, kBlock, {}, 1);
    for (int i = 0; i < kBlock; ++i)
        ASSERT_FLOAT_EQ(out.getSample(0, i), hit.left[static_cast<size_t>(i)]);
}

TEST(RenderedAudition, AStartingPrepareDropsIt)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    ASSERT_TRUE(proc.auditionRendered(ramp(4 * kBlock)));
    runBlock(proc, kBlock);
    // The prepare comes while about three blocks of the audition remain, and none of them may
    // sound afterwards.
    proc.prepareToPlay(kRate, kBlock);
    EXPECT_EQ(peakOf(runBlocks(proc, 2 * kBlock).left), 0.0f);
}

TEST(RenderedAudition, RefusesWhatItCannotPlay)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    kv::Rendered uneven = ramp(100);
    uneven.right.pop_back();
    // Channels of unequal length are refused, with false.
    EXPECT_FALSE(proc.auditionRendered(uneven));
    kv::Rendered notFinite = ramp(100);
    notFinite.left[50] = std::nanf("");
    // A single NaN sample is enough to refuse the whole render.
    EXPECT_FALSE(proc.auditionRendered(notFinite));
    // Neither refused render plays.
    EXPECT_EQ(peakOf(runBlocks(proc, kBlock).left), 0.0f);

    // Longer than an audition can be: cut to the longest.
    const int longest = static_cast<int>(KorvaneProcessor::kMaxAuditionSeconds * kRate);
    // A render 1000 samples over the limit is still accepted, not refused.
    ASSERT_TRUE(proc.auditionRendered(ramp(longest + 1000)));
    const auto out = runBlocks(proc, longest + 2 * kBlock);
    // The ramp is nonzero everywhere, so a nonzero sample at longest-1 and silence at longest
    // place the cut at exactly longest samples.
    EXPECT_NE(out.left[static_cast<size_t>(longest - 1)], 0.0f);
    EXPECT_EQ(out.left[static_cast<size_t>(longest)], 0.0f);
}

TEST(RenderedAudition, TheLastPadVelocityIsKept)
{
    KorvaneProcessor proc;
    EXPECT_FLOAT_EQ(proc.lastAuditionVelocity(), 0.9f) << "before any click: the Play button's velocity";
    // Each pair is a given velocity and the one kept. Values are clamped to 0..1, so 1.5 keeps 1.0
    // and -0.2 keeps 0.0.
    const std::pair<float, float> cases[] = { { 0.35f, 0.35f }, { 1.5f, 1.0f }, { -0.2f, 0.0f }, { 0.8f, 0.8f } };
    for (const auto& [given, kept] : cases)
    {
        proc.audition(2, given);
        EXPECT_FLOAT_EQ(proc.lastAuditionVelocity(), kept) << given;
    }
    // A NaN velocity is kept as 0.
    proc.audition(2, std::nanf(""));
    EXPECT_FLOAT_EQ(proc.lastAuditionVelocity(), 0.0f);
}

// The message thread hands auditions over while the audio thread plays; run
// under ThreadSanitizer by `make test-tsan`, which must report nothing.
TEST(RenderedAudition, HandedOverWhileTheAudioThreadPlays)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, 128);
    std::atomic<bool> done { false };
    std::atomic<bool> bad { false };
    std::thread audio([&] {
        // The buffer is made once, outside the loop, and cleared before each block.
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (!done.load())
        {
            buffer.clear();
            proc.processBlock(buffer, midi);
            // Only channel 0 is checked for non-finite samples.
            for (int i = 0; i < 128; ++i)
                if (!std::isfinite(buffer.getSample(0, i)))
                    bad.store(true);
        }
    });
    for (int i = 0; i < 300; ++i)
    {
        // Lengths run from 50 to 2049 samples; for example, i = 1 gives 50 + 37 = 87, so renders
        // of many sizes arrive while blocks play.
        ASSERT_TRUE(proc.auditionRendered(ramp(50 + (i * 37) % 2000, 0.5f)));
        // Every tenth handover also plays a kit pad, cycling through the instruments.
        if (i % 10 == 0)
            proc.audition(i % kv::kNumInsts, 0.5f);
        std::this_thread::yield();
    }
    done.store(true);
    // The audio thread is joined before bad is read, so all of its blocks have finished.
    audio.join();
    EXPECT_FALSE(bad.load());
}
