// randomize, mutate and audition.

#include "ProcessorTestUtils.h"

#include "model/Generation.h"
#include "model/Variations.h"

using namespace kvtest;

namespace
{

// Normalised range randomize may give a parameter, by its catalogue id.
std::pair<float, float> randomizeRange(const std::string& id)
{
    // The id is the catalogue's short id, without the instrument prefix; any id not listed here
    // falls through to the full normalised travel 0 to 1.
    if (id == "crush")
        return { 0.0f, 0.6f };
    if (id == "room")
        return { 0.0f, 0.5f };
    if (id == "drive")
        return { 0.0f, 0.7f };
    // Colour and tune share one band around mid travel: normalised 0.3 to 0.7.
    if (id == "color" || id == "tune")
        return { 0.3f, 0.7f };
    // Level and pan never reach this lookup, because the test skips them through isKept before
    // asking for a range.
    return { 0.0f, 1.0f };
}

// These two are the instrument's mix settings. The range check skips them, and untouchable
// collects them with everything outside the instrument.
bool isKept(const std::string& id)
{
    return id == "level" || id == "pan";
}

// Normalised values of every parameter that does not belong to the instrument
// or is its level or pan: what generation must leave alone.
std::vector<float> untouchable(KorvaneProcessor& proc, int inst)
{
    std::vector<float> values;
    // Host ids of an instrument's parameters begin with its catalogue id and an underscore, as in
    // kick_decay. Every parameter without that prefix is collected, and so is any parameter ending
    // in _level or _pan.
    const juce::String prefix = juce::String(kv::kitDefs()[static_cast<size_t>(inst)].id) + "_";
    for (auto* p : proc.getParameters())
    {
        const juce::String id = paramIdOf(p);
        // Values follow the order of proc.getParameters(), so two vectors taken from the same
        // processor compare parameter by parameter.
        if (!id.startsWith(prefix) || id.endsWith("_level") || id.endsWith("_pan"))
            values.push_back(p->getValue());
    }
    return values;
}

// It widens each bound check, so a value at a range edge that a rounding step carries just past it
// still passes.
constexpr float kTolerance = 1e-5f; // normalised values pass through the plain value and back

} // namespace

TEST(ProcessorRandomize, StaysInItsRangesAndLeavesEverythingElseAlone)
{
    for (int inst = 0; inst < kv::kNumInsts; ++inst)
    {
        for (juce::int64 seed : { 1, 2, 3, 1234567 })
        {
            SCOPED_TRACE("instrument " + std::to_string(inst) + ", seed " + std::to_string(seed));
            KorvaneProcessor proc;
            // Level and pan are moved off their defaults, to plain -9 and 0.4. If randomize reset
            // them, the kept snapshot taken next would catch it.
            proc.setCurrentProgram(4);
            setPlain(proc, kv::paramId(inst, kv::kLevel), -9.0f);
            setPlain(proc, kv::paramId(inst, kv::kPan), 0.4f);
            const auto kept = untouchable(proc, inst);
            // Blend is read before the call, because the test requires randomize to move it for
            // every instrument and every seed.
            const float blendBefore = param(proc, kv::paramId(inst, kv::kBlend)).getValue();

            proc.randomize(inst, seed);

            const auto& defs = kv::kitDefs()[static_cast<size_t>(inst)].params;
            for (size_t i = 0; i < defs.size(); ++i)
            {
                const std::string id = defs[i].id;
                if (isKept(id))
                    continue;
                const float v = param(proc, kv::paramId(inst, static_cast<int>(i))).getValue();
                const auto [lo, hi] = randomizeRange(id);
                // Bounds are checked on the normalised value, so each range in randomizeRange is
                // in 0 to 1 terms, not in plain units.
                EXPECT_GE(v, lo - kTolerance) << id;
                EXPECT_LE(v, hi + kTolerance) << id;
            }
            // Exact equality: nothing outside the instrument, and neither its level nor its pan,
            // may move even by a rounding step.
            EXPECT_EQ(untouchable(proc, inst), kept);
            EXPECT_NE(param(proc, kv::paramId(inst, kv::kBlend)).getValue(), blendBefore);
        }
    }
}

TEST(ProcessorRandomize, SameSeedSameSoundAndUnseededCallsDiffer)
{
    KorvaneProcessor a, b;
    a.randomize(0, 99);
    b.randomize(0, 99);
    // Two fresh processors given the same instrument and seed must end with identical kit
    // snapshots.
    EXPECT_EQ(a.currentKitParams(), b.currentKitParams());

    b.randomize(0, 100);
    EXPECT_NE(a.currentKitParams(), b.currentKitParams());

    // The one-argument call takes no seed from the caller, so two calls in a row must give
    // different sounds.
    a.randomize(1);
    const auto first = a.currentKitParams();
    a.randomize(1);
    EXPECT_NE(a.currentKitParams(), first);
}

TEST(ProcessorMutate, SmallStepsInsideTheTravelAndOnlyThisInstrument)
{
    for (int inst = 0; inst < kv::kNumInsts; ++inst)
    {
        for (juce::int64 seed : { 5, 6, 7 })
        {
            SCOPED_TRACE("instrument " + std::to_string(inst) + ", seed " + std::to_string(seed));
            KorvaneProcessor proc;
            // Start with the parameters at the ends and in the middle of their travel.
            const auto& defs = kv::kitDefs()[static_cast<size_t>(inst)].params;
            // Setting i % 3 times 0.5 cycles the parameters through 0, 0.5 and 1. Mutate therefore
            // has to hold steps at both ends of the travel and also move freely from the middle.
            for (size_t i = 0; i < defs.size(); ++i)
                param(proc, kv::paramId(inst, static_cast<int>(i))).setValueNotifyingHost(static_cast<float>(i % 3) * 0.5f);
            const auto kept = untouchable(proc, inst);
            std::vector<float> before;
            for (size_t i = 0; i < defs.size(); ++i)
                before.push_back(param(proc, kv::paramId(inst, static_cast<int>(i))).getValue());

            proc.mutate(inst, seed);

            for (size_t i = 0; i < defs.size(); ++i)
            {
                const std::string id = defs[i].id;
                const float v = param(proc, kv::paramId(inst, static_cast<int>(i))).getValue();
                // A parameter that started at 0 or 1 must still be held inside the travel after
                // its step.
                EXPECT_GE(v, 0.0f) << id;
                EXPECT_LE(v, 1.0f) << id;
                // "bursts" snaps to whole bursts, so it may land up to one step (1/7) away.
                const float maxStep = id == "bursts" ? 1.0f / 7.0f : 0.12f;
                // Every other parameter moves by at most 0.12 of its travel. For example, one that
                // started at 1.0 must end between 0.88 and 1.0.
                EXPECT_LE(std::abs(v - before[i]), maxStep + kTolerance) << id;
            }
            EXPECT_EQ(untouchable(proc, inst), kept);
        }
    }
}

TEST(ProcessorMutate, SameSeedSameStep)
{
    KorvaneProcessor a, b;
    a.mutate(2, 11);
    b.mutate(2, 11);
    EXPECT_EQ(a.currentKitParams(), b.currentKitParams());
    // Mutate must really change something, so the result has to differ from a fresh processor's
    // defaults.
    EXPECT_NE(a.currentKitParams(), KorvaneProcessor().currentKitParams());
}

TEST(ProcessorGeneration, ClapBurstsStayWhole)
{
    KorvaneProcessor proc;
    // One processor carries through all 40 seeds, with randomize on even seeds and mutate on odd
    // ones. Each mutate therefore starts from the previous result.
    for (juce::int64 seed = 0; seed < 40; ++seed)
    {
        if (seed % 2 == 0)
            proc.randomize(2, seed);
        else
            proc.mutate(2, seed);
        const float bursts = plain(proc, "clap_bursts");
        // The plain value, not the normalised one, must be a whole number from 1 to 8.
        EXPECT_EQ(bursts, std::round(bursts)) << "seed " << seed;
        EXPECT_GE(bursts, 1.0f);
        EXPECT_LE(bursts, 8.0f);
    }
}

TEST(ProcessorAudition, VelocityByteReachesTheKitInTheNextBlock)
{
    struct Case
    {
        int inst;
        float velocity;
        int byte; // 0: silent
    };
    // Each velocity maps to the byte it should become. 0.9 gives 114 (0.9 × 127 = 114.3), 0.5
    // gives 64 (63.5 rounded up), 1.5 is held to 127, and 0.0 sends no note at all.
    const Case cases[] = {
        { 1, 0.9f, 114 }, { 3, 0.9f, 114 }, { 5, 0.9f, 114 }, { 0, 1.5f, 127 }, { 2, 0.5f, 64 }, { 4, 0.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("instrument " + std::to_string(c.inst) + ", velocity " + std::to_string(c.velocity));
        KorvaneProcessor proc;
        proc.prepareToPlay(kRate, kBlock);
        // The reference kit is built from the same snapshot and hit with the byte scaled back to 0
        // to 1. A match therefore shows the velocity passed through a whole byte.
        ReferenceKit ref(proc.currentKitParams());
        Stereo expected;
        if (c.byte > 0)
            ref.hit(c.inst, c.byte / 127.0f); // the tom at its own note 45: no pitch offset
        ref.render(expected, 2 * kBlock);

        proc.audition(c.inst, c.velocity);
        EXPECT_EQ(proc.hitFlash[static_cast<size_t>(c.inst)].load(), 0.0f) << "nothing plays before a block";
        const Stereo out = runBlocks(proc, 2 * kBlock);

        // Once a block has played the note, the flash holds exactly the byte divided by 127.
        EXPECT_EQ(proc.hitFlash[static_cast<size_t>(c.inst)].load(), c.byte / 127.0f);
        // The vectors are compared sample for sample with exact equality, with no tolerance.
        EXPECT_EQ(out.left, expected.left);
        EXPECT_EQ(out.right, expected.right);
        // A zero byte must give silence, and any other byte must give sound.
        EXPECT_EQ(peakOf(out.left) > 0.0f, c.byte > 0);
    }
}

TEST(ProcessorAudition, TwoAuditionsBeforeABlockAreBothHeard)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    // A second audition queued before the block must not replace the first: both instruments flash
    // after a single block, 0.6 giving 76 (76.2 rounded).
    proc.audition(0, 0.9f);
    proc.audition(4, 0.6f);
    runBlock(proc, kBlock);
    EXPECT_FLOAT_EQ(proc.hitFlash[0].load(), 114 / 127.0f);
    EXPECT_FLOAT_EQ(proc.hitFlash[4].load(), 76 / 127.0f);
}

TEST(ProcessorAudition, PrepareToPlayDropsQueuedNotes)
{
    KorvaneProcessor proc;
    proc.audition(1, 1.0f);
    // prepareToPlay empties the queue, so the next block plays nothing and sets no flash.
    proc.prepareToPlay(kRate, kBlock);
    const auto out = runBlock(proc, kBlock);
    EXPECT_EQ(proc.hitFlash[1].load(), 0.0f);
    EXPECT_EQ(out.getMagnitude(0, kBlock), 0.0f);
}

TEST(ProcessorApplyPositions, OneNamedStepThatSetsTheSnapshotAsTheModelComputesIt)
{
    KorvaneProcessor proc;
    const int inst = 1;
    const auto before = proc.currentKitParams();
    // Positions are one instrument's per-parameter normalised values. An index below 0 or at
    // kNumInsts gives an empty list.
    const auto current = proc.instrumentPositions(inst);
    ASSERT_EQ(current.size(), kv::kitDefs()[static_cast<size_t>(inst)].params.size());
    EXPECT_TRUE(proc.instrumentPositions(-1).empty());
    EXPECT_TRUE(proc.instrumentPositions(kv::kNumInsts).empty());

    // The model's own mutate supplies a set of valid positions to apply, taken from the current
    // ones with seed 99.
    auto wanted = kv::gen::mutate(kv::Inst::snare, current, 99, kv::gen::kWild);
    // The name given here becomes the name of the undo step.
    proc.applyInstrumentPositions(inst, wanted, "Use Variation Snare");
    EXPECT_EQ(proc.undoStepName(), "Use Variation Snare");
    // The host's plain values are the model's conversion of the positions.
    EXPECT_EQ(proc.currentKitParams(), kv::gen::withPositions(before, kv::Inst::snare, wanted));

    // Strangers' numbers: NaN keeps the value, others are held to the travel.
    const auto now = proc.instrumentPositions(inst);
    std::vector<float> odd(now.size(), std::nanf(""));
    odd[0] = 7.0f;
    odd[1] = -3.0f;
    proc.applyInstrumentPositions(inst, odd, "Match Snare");
    const auto after = proc.instrumentPositions(inst);
    // 7 is held to the top of the travel and -3 to the bottom, while every NaN position leaves its
    // parameter as it was.
    EXPECT_EQ(after[0], 1.0f);
    EXPECT_EQ(after[1], 0.0f);
    for (size_t i = 2; i < now.size(); ++i)
        EXPECT_EQ(after[i], now[i]) << i;

    // Two undos take back both applications, newest first, after which nothing is left to undo.
    proc.undo();
    proc.undo();
    const auto undone = proc.currentKitParams();
    for (int i = 0; i < kv::kNumKitSlots; ++i)
        EXPECT_FLOAT_EQ(undone[i], before[i]) << i; // undo goes back through the host positions
    EXPECT_FALSE(proc.canUndo());
}
