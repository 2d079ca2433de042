// Parameter smoothing of the live kit: with smoothing on, a new snapshot moves
// the values that scale or mix a signal over a short ramp instead of in one
// step at the block boundary; with constant parameters, and at the first
// snapshot after prepare(), nothing differs from a kit without smoothing.

#include "AudioChecks.h"

#include "engine/Kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

using kv::Inst;
using namespace kvtest;

constexpr double kRate = 48000.0;

kv::KitParams neutral()
{
    return neutralBus();
}

struct Stereo
{
    std::vector<float> left, right;

    void append(const std::vector<float>& l, const std::vector<float>& r, int n)
    {
        left.insert(left.end(), l.begin(), l.begin() + n);
        right.insert(right.end(), r.begin(), r.begin() + n);
    }
};

// A kit driven block by block: snapshot(b) is set before block b, then the
// block of `block` samples is rendered.
Stereo renderBlocks(kv::Kit& kit, int blocks, int block, const std::function<kv::KitParams(int)>& snapshot)
{
    Stereo out;
    std::vector<float> l(static_cast<size_t>(block)), r(static_cast<size_t>(block));
    for (int b = 0; b < blocks; ++b)
    {
        kit.setParams(snapshot(b));
        kit.process(l.data(), r.data(), block);
        out.append(l, r, block);
    }
    return out;
}

// A kit prepared with p, smoothing on or off, struck with the given instruments.
void start(kv::Kit& kit, const kv::KitParams& p, bool smoothing, std::initializer_list<Inst> hits)
{
    kit.setSmoothing(smoothing);
    kit.prepare(kRate);
    kit.setParams(p);
    for (Inst i : hits)
        kit.hit(i, 1.0f, 0.0f);
}

TEST(Smoothing, ALevelFadeUnderAnOpenHatChangesNoFasterThanATenMillisecondRamp)
{
    // The open hat's level falls from 0 dB to -40 dB in 5 dB steps, one per
    // 2048-sample block, then holds. Its gain, sample by sample, is the
    // output over that of a kit whose level stays at 0 dB.
    auto p = neutral();
    const int ohat = kv::instIndex(Inst::ohat);
    p.inst(ohat)[kv::kDecay] = 4.0f;
    p.inst(ohat)[kv::kLevel] = 0.0f;
    constexpr int kBlock = 2048, kBlocks = 12;
    const auto levelDb = [](int b) { return -5.0f * static_cast<float>(std::min(b, 8)); };
    const auto faded = [&](int b) {
        auto q = p;
        q.inst(ohat)[kv::kLevel] = levelDb(b);
        return q;
    };

    kv::Kit reference, smoothed, stepped;
    start(reference, p, false, { Inst::ohat });
    start(smoothed, p, true, { Inst::ohat });
    start(stepped, p, false, { Inst::ohat });
    const Stereo ref = renderBlocks(reference, kBlocks, kBlock, [&](int) { return p; });
    const Stereo s = renderBlocks(smoothed, kBlocks, kBlock, faded);
    const Stereo t = renderBlocks(stepped, kBlocks, kBlock, faded);

    // The largest change of the gain between two neighbouring samples.
    const auto largestGainStep = [&ref](const std::vector<float>& out) {
        double largest = 0.0;
        for (size_t i = 1; i < out.size(); ++i)
        {
            if (std::fabs(ref.left[i - 1]) < 1e-3f || std::fabs(ref.left[i]) < 1e-3f)
                continue;
            const double before = out[i - 1] / static_cast<double>(ref.left[i - 1]);
            const double now = out[i] / static_cast<double>(ref.left[i]);
            largest = std::max(largest, std::fabs(now - before));
        }
        return largest;
    };
    // A 10 ms ramp over the largest change, from 0 dB to -5 dB.
    const double largestChange = 1.0 - std::pow(10.0, -5.0 / 20.0);
    const double tenMsRamp = largestChange / (0.010 * kRate);
    EXPECT_LE(largestGainStep(s.left), tenMsRamp);
    EXPECT_GT(largestGainStep(t.left), 100.0 * tenMsRamp) << "without smoothing the level steps";

    // Each ramp ends exactly on its value: from kRampTime after a block's
    // start the two kits agree to the bit.
    const size_t ramp = static_cast<size_t>(kv::Kit::kRampTime * kRate);
    for (int b = 0; b < kBlocks; ++b)
    {
        const size_t begin = static_cast<size_t>(b) * kBlock;
        for (size_t i = begin + ramp; i < begin + kBlock; ++i)
        {
            ASSERT_EQ(s.left[i], t.left[i]) << "block " << b << " sample " << i - begin;
            ASSERT_EQ(s.right[i], t.right[i]) << "block " << b << " sample " << i - begin;
        }
        const bool moved = b >= 1 && b <= 8;
        bool differs = false;
        for (size_t i = begin; i < begin + ramp; ++i)
            differs = differs || s.left[i] != t.left[i];
        EXPECT_EQ(differs, moved) << "block " << b;
    }
}

TEST(Smoothing, ConstantParametersSoundExactlyAsWithoutIt)
{
    // Every instrument, hits between blocks of odd sizes, the full bus, the
    // same snapshot set again before every block.
    auto p = kv::KitParams::defaults();
    p[kv::kHumanize] = 0.5f;
    std::vector<float> out[2];
    for (bool smoothing : { false, true })
    {
        kv::Kit kit;
        kit.setSmoothing(smoothing);
        kit.prepare(kRate);
        std::vector<float> l(700), r(700);
        const int sizes[] = { 1, 700, 37, 256, 5, 433, 64, 129 };
        for (int b = 0; b < 60; ++b)
        {
            kit.setParams(p);
            if (b % 5 == 0)
                kit.hit(static_cast<Inst>((b / 5) % kv::kNumInsts), 0.4f + 0.05f * static_cast<float>(b % 7), 0.0f);
            const int n = sizes[b % 8];
            kit.process(l.data(), r.data(), n);
            out[smoothing].insert(out[smoothing].end(), l.begin(), l.begin() + n);
            out[smoothing].insert(out[smoothing].end(), r.begin(), r.begin() + n);
        }
    }
    EXPECT_GT(peakAbs(out[0]), 0.05f);
    EXPECT_EQ(firstDifference(out[0], out[1]), out[0].size());
}

TEST(Smoothing, TheFirstSnapshotAfterPrepareTakesEffectAtOnce)
{
    // Far from the defaults in every smoothed value.
    auto p = kv::KitParams::defaults();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        p.inst(k)[kv::kLevel] = -14.0f;
        p.inst(k)[kv::kPan] = 0.6f;
        p.inst(k)[kv::kRoom] = 0.9f;
        p.inst(k)[kv::kDrive] = 0.8f;
        p.inst(k)[kv::kBlend] = 0.9f;
    }
    p[kv::kRoomMix] = 0.3f;
    p[kv::kOutLevel] = 0.4f;
    p[kv::kGlue] = 0.9f;
    p[kv::kTape] = 0.8f;

    const auto render = [&](kv::Kit& kit) {
        for (int k = 0; k < kv::kNumInsts; ++k)
            kit.hit(static_cast<Inst>(k), 1.0f, 0.0f);
        std::vector<float> l(4800), r(4800);
        kit.process(l.data(), r.data(), 4800);
        l.insert(l.end(), r.begin(), r.end());
        return l;
    };
    kv::Kit plain;
    start(plain, p, false, {});
    const auto expected = render(plain);

    kv::Kit fresh;
    start(fresh, p, true, {});
    EXPECT_EQ(firstDifference(render(fresh), expected), expected.size()) << "a new kit";

    // A kit that has played at other settings and is prepared again, as when
    // the host restarts playback.
    kv::Kit used;
    start(used, kv::KitParams::defaults(), true, { Inst::snare });
    auto q = p;
    q[kv::kOutLevel] = 1.0f;
    used.setParams(q); // starts a ramp that the new prepare must drop
    std::vector<float> l(300), r(300);
    used.process(l.data(), r.data(), 300);
    used.prepare(kRate);
    used.setParams(p);
    EXPECT_EQ(firstDifference(render(used), expected), expected.size()) << "prepared again";
}

// Each smoothed value, changed between two blocks under a ringing kick (a low
// sine, whose own sample-to-sample change is small): the difference the
// change makes to the output must grow without a jump, while without
// smoothing it appears in one step.
struct ChangeCase
{
    const char* name;
    std::function<void(kv::KitParams&)> base;   // the settings before and after
    std::function<void(kv::KitParams&)> change; // the change at the boundary
    double largestJump;                         // as a part of the change's peak
};

TEST(Smoothing, EverySmoothedValueMovesWithoutAStep)
{
    const int kick = kv::instIndex(Inst::kick);
    const auto none = [](kv::KitParams&) {};
    const auto withRoom = [](kv::KitParams& p) { p[kv::kRoomMix] = 1.0f; };
    const auto withGlue = [](kv::KitParams& p) { p[kv::kGlue] = 0.3f; };
    const auto withTape = [](kv::KitParams& p) { p[kv::kTape] = 0.2f; };
    // The strip's and the bus's values ramp sample by sample; the blend and
    // the kick's shape, which the voice reads once per 64-sample block, in
    // steps of 64 samples.
    const ChangeCase cases[] = {
        { "level", none, [&](kv::KitParams& p) { p.inst(kick)[kv::kLevel] = -20.0f; }, 0.02 },
        { "pan", none, [&](kv::KitParams& p) { p.inst(kick)[kv::kPan] = -1.0f; }, 0.02 },
        { "drive", none, [&](kv::KitParams& p) { p.inst(kick)[kv::kDrive] = 1.0f; }, 0.02 },
        { "room send", withRoom, [&](kv::KitParams& p) { p.inst(kick)[kv::kRoom] = 1.0f; }, 0.02 },
        { "room mix", withRoom, [](kv::KitParams& p) { p[kv::kRoomMix] = 0.0f; }, 0.02 },
        { "output", none, [](kv::KitParams& p) { p[kv::kOutLevel] = 0.3f; }, 0.02 },
        { "glue", withGlue, [](kv::KitParams& p) { p[kv::kGlue] = 1.0f; }, 0.02 },
        { "tape", withTape, [](kv::KitParams& p) { p[kv::kTape] = 1.0f; }, 0.02 },
        { "blend", none, [&](kv::KitParams& p) { p.inst(kick)[kv::kBlend] = 1.0f; }, 0.15 },
        { "kick shape", none, [&](kv::KitParams& p) { p.inst(kick)[kv::KickSlot::kShape] = 1.0f; }, 0.15 },
    };
    constexpr int kBlock = 480, kBefore = 30, kAfter = 20; // the change comes at 0.3 s
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto before = neutral();
        before.inst(kick)[kv::kDecay] = 3.0f;
        before.inst(kick)[kv::kLevel] = -6.0f;
        c.base(before);
        auto after = before;
        c.change(after);

        kv::Kit old, smoothed, stepped;
        start(old, before, false, { Inst::kick });
        start(smoothed, before, true, { Inst::kick });
        start(stepped, before, false, { Inst::kick });
        const auto at = [&](int b) { return b < kBefore ? before : after; };
        const Stereo o = renderBlocks(old, kBefore + kAfter, kBlock, [&](int) { return before; });
        const Stereo s = renderBlocks(smoothed, kBefore + kAfter, kBlock, at);
        const Stereo t = renderBlocks(stepped, kBefore + kAfter, kBlock, at);

        double peak = 0.0, jumpSmoothed = 0.0, jumpStepped = 0.0;
        const auto measure = [&](const std::vector<float>& x, const std::vector<float>& ref,
                                 const std::vector<float>& y) {
            for (size_t i = kBefore * kBlock; i < x.size(); ++i)
            {
                const double dt = y[i] - static_cast<double>(ref[i]);
                const double dtPrev = y[i - 1] - static_cast<double>(ref[i - 1]);
                const double ds = x[i] - static_cast<double>(ref[i]);
                const double dsPrev = x[i - 1] - static_cast<double>(ref[i - 1]);
                peak = std::max(peak, std::fabs(dt));
                jumpSmoothed = std::max(jumpSmoothed, std::fabs(ds - dsPrev));
                jumpStepped = std::max(jumpStepped, std::fabs(dt - dtPrev));
            }
        };
        measure(s.left, o.left, t.left);
        measure(s.right, o.right, t.right);
        ASSERT_GT(peak, 1e-3) << "the change is heard";
        EXPECT_LE(jumpSmoothed, c.largestJump * peak);
        EXPECT_GT(jumpStepped, 3.0 * jumpSmoothed) << "without smoothing it comes in one step";
    }
}

TEST(Smoothing, TurningItOffEndsARunningRampAtOnce)
{
    auto p = neutral();
    const int ohat = kv::instIndex(Inst::ohat);
    p.inst(ohat)[kv::kDecay] = 4.0f;
    auto quiet = p;
    quiet.inst(ohat)[kv::kLevel] = -30.0f;

    kv::Kit smoothed, stepped;
    start(smoothed, p, true, { Inst::ohat });
    start(stepped, p, false, { Inst::ohat });
    std::vector<float> a(256), b(256), l(256), r(256);
    smoothed.process(a.data(), b.data(), 256);
    stepped.process(l.data(), r.data(), 256);
    smoothed.setParams(quiet);
    stepped.setParams(quiet);
    smoothed.process(a.data(), b.data(), 100); // 100 samples into the ramp
    stepped.process(l.data(), r.data(), 100);
    EXPECT_NE(firstDifference(a, l), 100u) << "ramping";
    smoothed.setSmoothing(false);
    smoothed.process(a.data(), b.data(), 256);
    stepped.process(l.data(), r.data(), 256);
    EXPECT_EQ(firstDifference(a, l), a.size());
    EXPECT_EQ(firstDifference(b, r), b.size());
}

} // namespace
