// The search: recovers known sounds, is the same on any number of threads,
// reports progress, stops on Cancel, and keeps what it must keep.

#include "match/Distance.h"
#include "match/Match.h"

#include "model/ParamRange.h"
#include "model/Presets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

constexpr double kRate = 48000.0;
constexpr unsigned kTargetNoiseSeed = 99; // the search renders with kSearchNoiseSeed

kv::KitParams defaultKit()
{
    return kv::presetParams(kv::kitPresets()[0]);
}

kvmatch::Target targetOf(const kv::KitParams& p, kv::Inst inst)
{
    kvmatch::Target t;
    std::string error;
    EXPECT_TRUE(kvmatch::prepareTarget(kvmatch::renderMono(p, inst, kRate, kTargetNoiseSeed), kRate, t, error));
    return t;
}

struct Known
{
    const char* what;
    kv::Inst inst;
    int kit;                                   // the factory kit the sound was made from
    std::vector<std::pair<int, float>> values; // then these slots changed (plain values)
    float nearFloor;                           // the distance must be within floor + this
    double decayWithin;                        // and the decay time within this share
};

// A producer's kick and tom, each made from a factory sound and then changed,
// are found again from the default kit on a small budget: the distance near
// the floor, the pitch within a few cents and the decay within a few percent.
// The tom reaches its floor (plus the just-noticeable 0.02) on this budget;
// the kick, whose sub and body meet at a phase that its tune and sweep set,
// comes within 0.08 of it and needs about 4000 evaluations for the rest. As
// its distance, its decay time is held more loosely: within 10 %.
TEST(Search, RecoversAKnownKickAndTom)
{
    const Known cases[] = {
        { "kick from the 808", kv::Inst::kick, 1,
          { { kv::kTune, -0.5f }, { kv::kDecay, 1.28f }, { kv::KickSlot::kClick, 0.3f } }, 0.08f, 0.1 },
        { "tom from Studio Acoustic", kv::Inst::tom, 3,
          { { kv::kTune, -2.0f }, { kv::kDecay, 0.8f }, { kv::TomSlot::kMuffle, 0.5f } }, 1.1f * 0.02f, 0.05 },
    };
    for (const auto& c : cases)
    {
        const int k = kv::instIndex(c.inst);
        auto truth = kvmatch::applyPositions(defaultKit(), c.inst,
                                             kvmatch::positionsOf(kv::presetParams(kv::kitPresets()[static_cast<size_t>(c.kit)]), c.inst));
        for (const auto& [slot, value] : c.values)
            truth.inst(k)[slot] = value;
        // Through the host's conversion, as a saved kit would hold them.
        truth = kvmatch::applyPositions(truth, c.inst, kvmatch::positionsOf(truth, c.inst));
        const auto target = targetOf(truth, c.inst);
        const float floor = kvmatch::distance(target, kvmatch::renderMono(truth, c.inst, kRate, kvmatch::kSearchNoiseSeed));

        kvmatch::Settings s;
        s.inst = c.inst;
        s.start = defaultKit();
        s.seed = 3;
        s.maxEvaluations = 3000;
        s.maxSeconds = 0.0;
        const auto r = kvmatch::match(target, s);
        const auto found = kvmatch::renderMono(r.params, c.inst, kRate, kvmatch::kSearchNoiseSeed);

        EXPECT_LT(r.distance, floor * 1.1f + c.nearFloor) << c.what << ": floor " << floor;
        EXPECT_LT(r.distance, 0.1f * r.factoryDistance) << c.what;
        EXPECT_EQ(r.factoryKit, c.kit) << c.what;
        const double cents = 1200.0 * std::log2(kvmatch::bodyPitch(found, kRate) / kvmatch::bodyPitch(target.samples, kRate));
        EXPECT_LT(std::fabs(cents), 10.0) << c.what;
        const double decay = kvmatch::decayTime(found, kRate) / kvmatch::decayTime(target.samples, kRate);
        EXPECT_NEAR(decay, 1.0, c.decayWithin) << c.what;
        EXPECT_EQ(r.evaluations, s.maxEvaluations) << c.what;
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.distance, kvmatch::distance(target, found)) << "the reported distance is the result's";
    }
}

TEST(Search, KeepsLevelPanRoomTheBusAndTheOtherInstruments)
{
    auto start = kv::presetParams(kv::kitPresets()[2]);
    start.inst(kv::instIndex(kv::Inst::snare))[kv::kLevel] = -7.5f;
    start.inst(kv::instIndex(kv::Inst::snare))[kv::kPan] = 0.25f;
    start.inst(kv::instIndex(kv::Inst::snare))[kv::kRoom] = 0.33f;
    auto truth = defaultKit();
    truth.inst(kv::instIndex(kv::Inst::snare))[kv::kDecay] = 0.5f;
    kvmatch::Settings s;
    s.inst = kv::Inst::snare;
    s.start = start;
    s.maxEvaluations = 60;
    s.maxSeconds = 0.0;
    const auto r = kvmatch::match(targetOf(truth, kv::Inst::snare), s);

    const auto slots = kvmatch::searchedSlots(kv::Inst::snare);
    for (int i = 0; i < kv::kNumKitSlots; ++i)
    {
        const int k = i / kv::kSlotsPerInst, slot = i % kv::kSlotsPerInst;
        const bool searched = i < kv::kNumInstSlots && k == kv::instIndex(kv::Inst::snare)
                              && std::find(slots.begin(), slots.end(), slot) != slots.end();
        if (!searched)
        {
            EXPECT_EQ(r.params[i], start[i]) << "slot " << i;
        }
    }
    // Every searched value is one a host parameter can hold.
    const auto& defs = kv::kitDefs()[static_cast<size_t>(kv::instIndex(kv::Inst::snare))].params;
    for (int slot : slots)
    {
        const float v = r.params.inst(kv::instIndex(kv::Inst::snare))[slot];
        EXPECT_EQ(v, kv::fromNormalised(defs[static_cast<size_t>(slot)], kv::toNormalised(defs[static_cast<size_t>(slot)], v)))
            << defs[static_cast<size_t>(slot)].id;
    }
    EXPECT_EQ(kvmatch::searchedSlots(kv::Inst::kick).size(), 14u);
    EXPECT_EQ(kvmatch::searchedSlots(kv::Inst::clap).size(), 12u);
}

TEST(Search, SameResultOnOneTwoAndFourThreads)
{
    auto truth = defaultKit();
    truth.inst(kv::instIndex(kv::Inst::chat))[kv::kDecay] = 0.12f;
    truth.inst(kv::instIndex(kv::Inst::chat))[kv::HatSlot::kTone] = 0.8f;
    const auto target = targetOf(truth, kv::Inst::chat);
    kvmatch::Result first {};
    for (int threads : { 1, 2, 4 })
    {
        kvmatch::Settings s;
        s.inst = kv::Inst::chat;
        s.start = defaultKit();
        s.seed = 11;
        s.maxEvaluations = 250;
        s.maxSeconds = 0.0;
        s.threads = threads;
        const auto r = kvmatch::match(target, s);
        EXPECT_EQ(r.evaluations, 250);
        if (threads == 1)
        {
            first = r;
            continue;
        }
        EXPECT_EQ(r.params, first.params) << threads << " threads";
        EXPECT_EQ(r.distance, first.distance) << threads << " threads";
        EXPECT_EQ(r.factoryDistance, first.factoryDistance);
        EXPECT_EQ(r.factoryKit, first.factoryKit);
    }
    // Another seed searches elsewhere.
    kvmatch::Settings s;
    s.inst = kv::Inst::chat;
    s.start = defaultKit();
    s.seed = 12;
    s.maxEvaluations = 250;
    s.maxSeconds = 0.0;
    EXPECT_NE(kvmatch::match(target, s).params, first.params);
}

TEST(Search, ProgressIsReportedAndMonotone)
{
    const auto target = targetOf(defaultKit(), kv::Inst::clap);
    kvmatch::Settings s;
    s.inst = kv::Inst::clap;
    s.start = kv::presetParams(kv::kitPresets()[1]);
    s.maxEvaluations = 300;
    s.maxSeconds = 0.0;
    std::vector<kvmatch::Progress> reports;
    const auto r = kvmatch::match(target, s, [&](const kvmatch::Progress& p) { reports.push_back(p); });
    ASSERT_GE(reports.size(), 2u);
    for (size_t i = 1; i < reports.size(); ++i)
    {
        EXPECT_GE(reports[i].evaluations, reports[i - 1].evaluations);
        EXPECT_LE(reports[i].bestDistance, reports[i - 1].bestDistance);
        EXPECT_GE(reports[i].fraction, reports[i - 1].fraction);
    }
    for (const auto& p : reports)
    {
        EXPECT_GE(p.fraction, 0.0);
        EXPECT_LE(p.fraction, 1.0);
    }
    EXPECT_EQ(reports.back().fraction, 1.0);
    EXPECT_EQ(reports.back().evaluations, r.evaluations);
    EXPECT_EQ(reports.back().bestDistance, r.distance);
    EXPECT_EQ(reports.back().best, r.params);
}

TEST(Search, CancelStopsPromptly)
{
    auto truth = defaultKit();
    truth.inst(kv::instIndex(kv::Inst::ohat))[kv::kDecay] = 2.5f; // long renders
    const auto target = targetOf(truth, kv::Inst::ohat);
    std::atomic<bool> cancel { false };
    kvmatch::Settings s;
    s.inst = kv::Inst::ohat;
    s.start = defaultKit();
    s.maxSeconds = 120.0;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancelledAt = std::chrono::steady_clock::now();
        cancel.store(true);
    });
    const auto r = kvmatch::match(target, s, {}, &cancel);
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.converged);
    EXPECT_GT(r.evaluations, 0);
    EXPECT_LT(r.distance, r.factoryDistance + 1e-6f);
    // About one render's time; generous for a busy machine.
    EXPECT_LT(std::chrono::duration<double>(returned - cancelledAt).count(), 1.0);
}

TEST(Search, TimeLimitIsKept)
{
    const auto target = targetOf(defaultKit(), kv::Inst::snare);
    kvmatch::Settings s;
    s.inst = kv::Inst::snare;
    s.start = kv::presetParams(kv::kitPresets()[3]);
    s.maxSeconds = 0.5;
    const auto r = kvmatch::match(target, s);
    EXPECT_FALSE(r.cancelled);
    EXPECT_GT(r.evaluations, 0);
    EXPECT_LT(r.seconds, 2.0);
    EXPECT_GE(r.seconds, 0.5);
}

TEST(Search, FactoryBaselineIsTheNearestFactorySound)
{
    // The 909 kit's snare, rendered on the default kit's bus: the 909 is the
    // nearest factory sound, and the search can only get closer.
    const auto nine = kv::presetParams(kv::kitPresets()[2]);
    const auto truth = kvmatch::applyPositions(defaultKit(), kv::Inst::snare, kvmatch::positionsOf(nine, kv::Inst::snare));
    kvmatch::Settings s;
    s.inst = kv::Inst::snare;
    s.start = defaultKit();
    s.maxEvaluations = 40;
    s.maxSeconds = 0.0;
    const auto r = kvmatch::match(targetOf(truth, kv::Inst::snare), s);
    EXPECT_EQ(r.factoryKit, 2);
    EXPECT_LE(r.distance, r.factoryDistance);
    EXPECT_LT(r.factoryDistance, 0.3f);
}

TEST(Guess, AKickIsHeardAsAKick)
{
    auto truth = defaultKit();
    truth.inst(0)[kv::kTune] = -2.0f;
    const auto guesses = kvmatch::guessInstrument(targetOf(truth, kv::Inst::kick), defaultKit(), 1, 40);
    ASSERT_EQ(guesses.size(), 6u);
    EXPECT_EQ(guesses.front().inst, kv::Inst::kick);
    for (size_t i = 1; i < guesses.size(); ++i)
        EXPECT_LE(guesses[i - 1].distance, guesses[i].distance);
    const std::string& why = guesses.front().why;
    EXPECT_EQ(why.rfind("kick: ", 0), 0u) << why;
    EXPECT_NE(why.find("; "), std::string::npos) << why;
    EXPECT_NE(why.find("low pitched"), std::string::npos) << why;
}

} // namespace
