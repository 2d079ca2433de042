// The block paths of the kick, snare, clap, tom and hats: processBlock gathers
// a block's sines (the kick's shaping tanh, the hat's partial sums) ahead of
// the sample loop and runs that loop on local copies of the voice's state, and
// must give exactly the samples and the stop point of process() and active()
// in turn, whatever the block sizes, across releases and across mixed
// single-sample and block calls, and leave the voice where process() leaves it.

#include "AudioChecks.h"
#include "engine/HatVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

struct BlockCase
{
    const char* name;
    Inst inst;
    float sr;
    bool zeroParams;                            // all 17 values 0 instead of the defaults
    std::vector<std::pair<int, float>> changes; // slot, value over the starting values
    kv::HitInfo info;
    std::vector<int> sizes; // block sizes, cycled; 0 is one process() call
    int releaseAt;          // sample before which release() is called; -1 for none
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

std::vector<float> renderSampleBySample(kv::DrumVoice& v, const float* params, int releaseAt, int limit)
{
    std::vector<float> out;
    for (int i = 0; i < limit; ++i)
    {
        if (i == releaseAt)
            v.release();
        out.push_back(v.process(params));
        if (!v.active())
            break;
    }
    return out;
}

// Calls processBlock with the cycled sizes, a block cut short where the
// release falls, until a call stops early or the voice is no longer active.
std::vector<float> renderInBlocks(kv::DrumVoice& v, const float* params, const std::vector<int>& sizes,
                                  int releaseAt, int limit)
{
    std::vector<float> out;
    std::vector<float> buf;
    for (size_t k = 0; static_cast<int>(out.size()) < limit; ++k)
    {
        const int done = static_cast<int>(out.size());
        if (done == releaseAt)
            v.release();
        const int size = sizes[k % sizes.size()];
        if (size == 0)
        {
            out.push_back(v.process(params));
            if (!v.active())
                break;
            continue;
        }
        int request = size;
        if (done < releaseAt)
            request = std::min(request, releaseAt - done);
        buf.assign(static_cast<size_t>(request), 0.0f);
        const int got = v.processBlock(params, buf.data(), request);
        EXPECT_GE(got, 1);
        EXPECT_LE(got, request);
        out.insert(out.end(), buf.begin(), buf.begin() + got);
        if (got < request)
        {
            EXPECT_FALSE(v.active()) << "a block stopped early at sample " << out.size() << " with the voice active";
            break;
        }
        if (!v.active())
            break;
    }
    return out;
}

class VoiceBlock : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(VoiceBlock, MatchesProcessSampleBySample)
{
    const BlockCase& c = GetParam();
    Block params = c.zeroParams ? Block {} : defaultBlock(c.inst);
    for (const auto& [slot, value] : c.changes)
        params[static_cast<size_t>(slot)] = value;
    const int limit = static_cast<int>(10.0f * c.sr);

    auto single = kv::makeVoice(c.inst);
    single->prepare(c.sr);
    single->trigger(params.data(), c.info);
    const auto expected = renderSampleBySample(*single, params.data(), c.releaseAt, limit);
    ASSERT_LT(static_cast<int>(expected.size()), limit) << "the hit must end for its stop point to be compared";
    ASSERT_GT(static_cast<int>(expected.size()), c.releaseAt);

    auto blocked = kv::makeVoice(c.inst);
    blocked->prepare(c.sr);
    blocked->trigger(params.data(), c.info);
    const auto got = renderInBlocks(*blocked, params.data(), c.sizes, c.releaseAt, limit);

    EXPECT_EQ(got.size(), expected.size()) << "stop point";
    EXPECT_EQ(firstDifference(got, expected), std::min(got.size(), expected.size())) << "first differing sample";
    EXPECT_FALSE(blocked->active());

    // Whatever ran ahead of the stop went back: further samples agree too.
    std::vector<float> moreSingle, moreBlocked;
    for (int i = 0; i < 200; ++i)
    {
        moreSingle.push_back(single->process(params.data()));
        moreBlocked.push_back(blocked->process(params.data()));
    }
    EXPECT_EQ(firstDifference(moreBlocked, moreSingle), moreSingle.size()) << "first differing sample past the stop";

    // A hat that stops inside a block leaves its partials and squares where the last sample left them.
    if (c.inst == Inst::chat || c.inst == Inst::ohat)
    {
        const auto& a = static_cast<const kv::HatVoice&>(*single);
        const auto& b = static_cast<const kv::HatVoice&>(*blocked);
        for (int i = 0; i < kv::HatVoice::kNumPartials; ++i)
        {
            EXPECT_EQ(a.partial(i).phase, b.partial(i).phase) << "partial " << i;
            EXPECT_EQ(a.partial(i).env, b.partial(i).env) << "partial " << i;
        }
        for (int i = 0; i < kv::HatVoice::kNumSquares; ++i)
            EXPECT_EQ(a.squarePhaseOf(i), b.squarePhaseOf(i)) << "square " << i;
    }
}

constexpr int kShape = 14;     // kick
constexpr int kPitchAmt = 9;   // kick and tom
constexpr int kPitchDrop = 16; // snare
constexpr int kBursts = 9;     // clap

const BlockCase kCases[] = {
    { "KickDefaultsWholeBlocks", Inst::kick, 48000.0f, false, {}, hitInfo(1.0f, 1), { 64 }, -1 },
    { "KickUnshapedMixedSizes", Inst::kick, 48000.0f, false, { { kShape, 0.0f }, { kv::kDecay, 0.2f } },
      hitInfo(0.8f, 5, 0.7f), { 1, 3, 64, 17 }, 1000 },
    { "KickFullShapeLongBlocks", Inst::kick, 44100.0f, false, { { kShape, 1.0f }, { kPitchAmt, 48.0f } },
      hitInfo(1.0f, 9, 0.3f), { 0, 5, 200 }, 70 },
    { "KickSilent", Inst::kick, 48000.0f, true, {}, hitInfo(0.0f, 7), { 50 }, -1 },
    // No decay and the full pitch envelope: the hit ends at sample 609, inside
    // a chunk and long before its modes stop gliding (about 2800 samples).
    { "KickStopsDuringGlide", Inst::kick, 48000.0f, true, { { kPitchAmt, 48.0f } }, hitInfo(1.0f, 3), { 64, 5, 200 },
      -1 },
    { "SnareDefaultsWholeBlocks", Inst::snare, 48000.0f, false, {}, hitInfo(1.0f, 1), { 64 }, -1 },
    { "SnareDropMixedSizes", Inst::snare, 48000.0f, false, { { kPitchDrop, 12.0f } }, hitInfo(0.6f, 3, 1.0f),
      { 1, 3, 64, 0, 7 }, 500 },
    { "SnareSilent", Inst::snare, 48000.0f, true, {}, hitInfo(0.0f, 7), { 50 }, -1 },
    { "TomDefaultsWholeBlocks", Inst::tom, 48000.0f, false, {}, hitInfo(1.0f, 1), { 64 }, -1 },
    { "TomLowNoteMixedSizes", Inst::tom, 96000.0f, false, { { kPitchAmt, 24.0f } }, hitInfo(0.9f, 4, 0.5f, -7.0f),
      { 3, 100, 1 }, 2000 },
    { "TomSilent", Inst::tom, 48000.0f, true, {}, hitInfo(0.0f, 7), { 50 }, -1 },
    // Ends at sample 599, long before the glide (about 4000 samples).
    { "TomStopsDuringGlide", Inst::tom, 44100.0f, true, { { kPitchAmt, 24.0f } }, hitInfo(1.0f, 3), { 256 }, -1 },
    { "ClapDefaultsWholeBlocks", Inst::clap, 48000.0f, false, {}, hitInfo(1.0f, 1), { 64 }, -1 },
    { "ClapLooseTrainMixedSizes", Inst::clap, 48000.0f, false, { { kv::kBlend, 1.0f }, { kBursts, 8.0f } },
      hitInfo(0.8f, 5, 0.6f), { 1, 3, 64, 0, 17 }, 700 },
    { "ClapSilent", Inst::clap, 48000.0f, true, {}, hitInfo(0.0f, 7), { 50 }, -1 },
    { "ClosedHatDefaultsWholeBlocks", Inst::chat, 48000.0f, false, {}, hitInfo(1.0f, 1), { 64 }, -1 },
    { "OpenHatChokedMixedSizes", Inst::ohat, 48000.0f, false, {}, hitInfo(0.7f, 6, 0.8f), { 1, 3, 200, 0, 5 }, 900 },
    // At 22.05 kHz the top partials are muted and never decay: only the release ends the hit.
    { "OpenHatMutedPartialsReleased", Inst::ohat, 22050.0f, false, {}, hitInfo(1.0f, 2), { 64, 13 }, 3000 },
    { "HatSilent", Inst::chat, 48000.0f, true, {}, hitInfo(0.0f, 7), { 50 }, -1 },
};

INSTANTIATE_TEST_SUITE_P(Voices, VoiceBlock, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A voice that falls silent on the last sample of one of the 64-sample chunks
// a long block is rendered in must stop there, not run on into the next chunk.
struct ChunkEndCase
{
    const char* name;
    Inst inst;
    bool zeroParams;
    std::vector<std::pair<int, float>> changes;
};

void PrintTo(const ChunkEndCase& c, std::ostream* os) { *os << c.name; }

class VoiceBlockChunkEnd : public ::testing::TestWithParam<ChunkEndCase>
{
};

TEST_P(VoiceBlockChunkEnd, StopsOnTheChunksLastSample)
{
    constexpr int kChunk = 64;
    constexpr float kRate = 48000.0f;
    const ChunkEndCase& c = GetParam();
    Block params = c.zeroParams ? Block {} : defaultBlock(c.inst);
    for (const auto& [slot, value] : c.changes)
        params[static_cast<size_t>(slot)] = value;
    const auto info = hitInfo(1.0f, 3);

    auto single = kv::makeVoice(c.inst);
    single->prepare(kRate);
    single->trigger(params.data(), info);
    const auto expected = renderSampleBySample(*single, params.data(), -1, static_cast<int>(10.0f * kRate));
    const int total = static_cast<int>(expected.size());
    ASSERT_GT(total, kChunk);

    // A first block of total % 64 samples, then 256-sample blocks: the stop
    // falls on the last sample of a 64-sample chunk inside a 256-sample block.
    auto blocked = kv::makeVoice(c.inst);
    blocked->prepare(kRate);
    blocked->trigger(params.data(), info);
    std::vector<int> sizes(static_cast<size_t>(total / 256 + 2), 256);
    if (total % kChunk != 0)
        sizes.front() = total % kChunk;
    const auto got = renderInBlocks(*blocked, params.data(), sizes, -1, total + 256);
    EXPECT_EQ(got.size(), expected.size()) << "stop point";
    EXPECT_EQ(firstDifference(got, expected), std::min(got.size(), expected.size())) << "first differing sample";
}

const ChunkEndCase kChunkEndCases[] = {
    { "Kick", Inst::kick, false, { { kv::kDecay, 0.08f } } },
    { "KickDuringGlide", Inst::kick, true, { { kPitchAmt, 48.0f } } },
    { "Snare", Inst::snare, false, { { kv::kDecay, 0.05f } } },
    { "Clap", Inst::clap, false, { { kv::kDecay, 0.05f } } },
    { "Tom", Inst::tom, false, { { kv::kDecay, 0.1f } } },
    { "ClosedHat", Inst::chat, false, {} },
    { "OpenHat", Inst::ohat, false, { { kv::kDecay, 0.2f } } },
};

INSTANTIATE_TEST_SUITE_P(Voices, VoiceBlockChunkEnd, ::testing::ValuesIn(kChunkEndCases),
                         [](const ::testing::TestParamInfo<ChunkEndCase>& info) { return std::string(info.param.name); });

} // namespace
