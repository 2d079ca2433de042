// kv::gen (Generate, Randomize Kit, Mutate, breeding, locks), kv::Random and
// the JUCE-free parameter conversions, with the catalogue's behaviour fields
// they read.

#include "model/Catalogue.h"
#include "model/Generation.h"
#include "model/ParamRange.h"
#include "model/Random.h"

#include "../processor/GenerationRecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{

using kv::Inst;
using kv::LockGroup;
namespace gen = kv::gen;

// Looks up an instrument's parameter list by its position in kitDefs(), so inst must be a valid
// index there; the cast to size_t does no checking of its own.
const std::vector<kv::ParamDef>& paramsOf(int inst)
{
    return kv::kitDefs()[static_cast<size_t>(inst)].params;
}

// Turns a catalogue position into an Inst by a plain cast; the tests pair instAt(k) with
// paramsOf(k), so they rely on Inst's values following kitDefs() order.
Inst instAt(int k)
{
    return static_cast<Inst>(k);
}

// Every parameter of the instrument at the same position.
gen::Values filled(int inst, float position)
{
    // One value per parameter, all equal: filled(1, 0.2f) holds paramsOf(1).size() copies of 0.2.
    return gen::Values(paramsOf(inst).size(), position);
}

// Positions spread over the travel, different per parameter.
gen::Values spread(int inst)
{
    gen::Values v;
    // (i * 7) % 11 steps through 0, 7, 3, 10, 6, … so the positions run 0.1, 0.66, 0.34, 0.9, …;
    // all stay within 0.1..0.9, and since 7 and 11 share no factor the first eleven parameters get
    // different positions.
    for (size_t i = 0; i < paramsOf(inst).size(); ++i)
        v.push_back(0.1f + 0.8f * static_cast<float>((i * 7) % 11) / 10.0f);
    return v;
}

// n well-spread seeds. Neighbouring small seeds would not do: the
// generator's first number follows the seed closely for them.
std::vector<std::int64_t> seeds(int n)
{
    // A fixed seed makes the list the same on every run, and seeds(n) is always the first n
    // entries of seeds(m) for any m above n.
    kv::Random r(2718);
    std::vector<std::int64_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(r.nextInt64());
    return out;
}

// Compares bit patterns rather than using ==, so 0.0 and -0.0 count as different and a NaN matches
// an identical NaN; the recorded results are checked this way.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// ---- kv::Random ------------------------------------------------------------

TEST(KvRandom, GivesJuceRandomsKnownSequence)
{
    // Printed by juce::Random (which a processor test compares over many seeds).
    kv::Random r(42);
    // Seed 42's first three ints; any change to the generator's arithmetic shows up here.
    EXPECT_EQ(r.nextInt(), 16159453);
    EXPECT_EQ(r.nextInt(), -1281479697);
    EXPECT_EQ(r.nextInt(), -340305902);

    kv::Random f(0);
    // Seed 0 gives exactly 0 as its first float, which shows that nextFloat's lower bound is
    // included.
    EXPECT_EQ(f.nextFloat(), 0.0f);
    EXPECT_EQ(f.nextFloat(), 0.000985394465f);
    EXPECT_EQ(f.nextFloat(), 0.041631002f);

    kv::Random g(-77);
    // A negative seed is accepted, and nextInt64 returns a full 64-bit value.
    EXPECT_EQ(g.nextInt64(), -127241263515020470LL);
    EXPECT_EQ(g.nextInt(10), 0);
}

TEST(KvRandom, FloatsBelowOneAndBoundedIntsInRange)
{
    kv::Random r(7);
    // ASSERT rather than EXPECT, so the first out-of-range draw ends the test instead of printing
    // up to 20000 failures.
    for (int i = 0; i < 20000; ++i)
    {
        const float x = r.nextFloat();
        ASSERT_GE(x, 0.0f);
        ASSERT_LT(x, 1.0f);
        const int n = r.nextInt(3);
        ASSERT_GE(n, 0);
        ASSERT_LT(n, 3);
    }
}

// ---- the catalogue's behaviour fields ----------------------------------------

TEST(CatalogueBehaviour, StepsKeptParametersRandomRangesAndLockGroups)
{
    // One parameter's expected behaviour: generate draws it from lo to lo + span, shaped by curve;
    // kept parameters hold their current value; group says which lock holds it.
    struct Expect
    {
        float lo, span;
        kv::Curve curve;
        bool kept;
        LockGroup group;
    };
    // The row for any parameter id not listed below: the whole travel, linear, not kept and in no
    // group.
    const Expect full { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::none };
    // By parameter id; the extras not listed draw from 0..1 and belong to no group.
    const std::map<std::string, Expect> rows = {
        { "tune", { 0.3f, 0.4f, kv::Curve::linear, false, LockGroup::pitch } },
        { "decay", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::decay } },
        { "blend", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::tone } },
        { "drive", { 0.0f, 0.7f, kv::Curve::linear, false, LockGroup::strip } },
        { "color", { 0.3f, 0.4f, kv::Curve::linear, false, LockGroup::strip } },
        { "crush", { 0.0f, 0.6f, kv::Curve::squared, false, LockGroup::strip } },
        { "room", { 0.0f, 0.5f, kv::Curve::linear, false, LockGroup::none } },
        { "level", { 0.0f, 1.0f, kv::Curve::linear, true, LockGroup::none } },
        { "pan", { 0.0f, 1.0f, kv::Curve::linear, true, LockGroup::none } },
        { "pitchAmt", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::pitch } },
        { "pitchDecay", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::pitch } },
        { "pitchDrop", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::pitch } },
        { "noiseDecay", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::decay } },
        { "burstDecay", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::decay } },
        { "shape", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::tone } },
        { "noiseColor", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::tone } },
        { "tone", { 0.0f, 1.0f, kv::Curve::linear, false, LockGroup::tone } },
    };
    int whole = 0;
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        for (const auto& d : paramsOf(k))
        {
            SCOPED_TRACE(kv::kitDefs()[static_cast<size_t>(k)].id + std::string("_") + d.id);
            const auto it = rows.find(d.id);
            // The lookup goes by id alone, so a parameter such as "tune" must have the same range,
            // curve and group in every instrument that has it.
            const Expect& e = it == rows.end() ? full : it->second;
            EXPECT_EQ(d.random.lo, e.lo);
            EXPECT_EQ(d.random.span, e.span);
            EXPECT_EQ(d.random.curve, e.curve);
            EXPECT_EQ(d.kept, e.kept);
            EXPECT_EQ(d.group, e.group);
            const bool bursts = std::string(d.id) == "bursts";
            // "bursts" is the only parameter with a step of 1; every other kit parameter is
            // continuous, with a step of 0.
            EXPECT_EQ(d.step, bursts ? 1.0f : 0.0f);
            EXPECT_EQ(kv::takesWholeNumbers(d), bursts);
            whole += kv::takesWholeNumbers(d) ? 1 : 0;
        }
    }
    // Exactly one parameter in the whole kit takes whole numbers.
    EXPECT_EQ(whole, 1);
    for (const auto& b : kv::busDefs())
    {
        EXPECT_EQ(b.step, 0.001f) << b.id;
        EXPECT_STREQ(b.unit, std::string(b.id) == "outGain" ? "dB" : "") << b.id;
        // The bus parameters, once turned into ParamDefs, have a 0.001 step but still count as
        // continuous, and they have no skew centre.
        const kv::ParamDef d = kv::asParamDef(b);
        EXPECT_FALSE(kv::takesWholeNumbers(d)) << b.id;
        EXPECT_EQ(d.centre, kv::kNoSkew) << b.id;
    }

    EXPECT_STREQ(kv::lockGroupId(LockGroup::pitch), "pitch");
    EXPECT_STREQ(kv::lockGroupId(LockGroup::decay), "decay");
    EXPECT_STREQ(kv::lockGroupId(LockGroup::tone), "tone");
    EXPECT_STREQ(kv::lockGroupId(LockGroup::strip), "strip");
    // LockGroup::none maps to the empty string.
    EXPECT_STREQ(kv::lockGroupId(LockGroup::none), "");
}

// ---- conversions -----------------------------------------------------------

TEST(ParamRange, EndsCentreSnappingAndClamping)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        for (const auto& d : paramsOf(k))
        {
            SCOPED_TRACE(kv::kitDefs()[static_cast<size_t>(k)].id + std::string("_") + d.id);
            // The ends of the travel map exactly onto min and max, and positions outside 0..1 are
            // clamped to those ends.
            EXPECT_EQ(kv::fromNormalised(d, 0.0f), d.min);
            EXPECT_EQ(kv::fromNormalised(d, 1.0f), d.max);
            EXPECT_EQ(kv::fromNormalised(d, -0.5f), d.min);
            EXPECT_EQ(kv::fromNormalised(d, 7.0f), d.max);
            EXPECT_EQ(kv::toNormalised(d, d.min - 100.0f), 0.0f);
            EXPECT_EQ(kv::toNormalised(d, d.max + 100.0f), 1.0f);
            // A parameter with a skew centre reaches that centre at position 0.5.
            if (d.centre != kv::kNoSkew)
            {
                EXPECT_NEAR(kv::fromNormalised(d, 0.5f), d.centre, 1e-5f);
            }
            else if (d.step == 0.0f)
            {
                // An unskewed continuous parameter reaches the midpoint of its range at 0.5; a
                // stepped one is left out here because snapping can move its midpoint.
                EXPECT_NEAR(kv::fromNormalised(d, 0.5f), 0.5f * (d.min + d.max), 1e-5f);
            }
            for (int i = 0; i <= 100; ++i)
            {
                const float x = static_cast<float>(i) / 100.0f;
                const float v = kv::fromNormalised(d, x);
                // A whole-number parameter loses its position on the way back, because of the
                // snapping, so all that is checked is that the value is an integer; continuous
                // ones must come back within 2e-6.
                if (d.step == 1.0f)
                    ASSERT_EQ(v, std::round(v)) << x;
                else
                    ASSERT_NEAR(kv::toNormalised(d, v), x, 2e-6f) << x;
            }
        }
    }

    // Whole bursts: halves go up, as the host snaps them.
    const auto& bursts = paramsOf(2)[kv::ClapSlot::kBursts];
    // The halves go up and the values clamp to 1..8; with min 1 and max 8, the value 4 sits (4 -
    // 1) / 7 = 3/7 along the travel.
    EXPECT_EQ(kv::snapToLegal(bursts, 2.5f), 3.0f);
    EXPECT_EQ(kv::snapToLegal(bursts, 2.49f), 2.0f);
    EXPECT_EQ(kv::snapToLegal(bursts, 0.2f), 1.0f);
    EXPECT_EQ(kv::snapToLegal(bursts, 99.0f), 8.0f);
    EXPECT_EQ(kv::toNormalised(bursts, 4.0f), 3.0f / 7.0f);

    // The bus: linear, in steps of 0.001.
    const auto& roomMix = kv::busDefs()[static_cast<size_t>(kv::kRoomMix - kv::kGlue)];
    EXPECT_EQ(kv::fromNormalised(roomMix, 0.0f), 0.0f);
    // The room mix runs from 0 to 1.5, so 0.75 is at position 0.5, and 0.33341 × 1.5 = 0.500115
    // snaps to the nearest 0.001.
    EXPECT_EQ(kv::fromNormalised(roomMix, 1.0f), 1.5f);
    EXPECT_NEAR(kv::fromNormalised(roomMix, 0.33341f), 0.5f, 1e-6f); // 0.500115 snaps to 0.500
    EXPECT_NEAR(kv::toNormalised(roomMix, 0.75f), 0.5f, 1e-7f);
    // The expected value is written as 0.001f * 750.0f so that it matches the float the snapping
    // produces bit for bit.
    EXPECT_EQ(kv::snapToLegal(kv::asParamDef(roomMix), 0.7504f), 0.001f * 750.0f);
}

// ---- the recorded results --------------------------------------------------

// What the host does with a target: a parameter already at it stays; any
// other goes to the plain value of the target and shows that value's position.
float hostAfter(const kv::ParamDef& d, float before, float target)
{
    // A target equal to the current value comes back untouched, bit for bit.
    if (before == target)
        return before;
    // Any other target makes the round trip through the plain value, so the snapping shows: a
    // bursts target of 0.5 becomes 4.5, snaps up to 5, and reads back as (5 - 1) / 7 = 4/7.
    return kv::toNormalised(d, kv::fromNormalised(d, target));
}

// Each record holds the values before an operation, for one instrument or for the whole kit in
// catalogue order; it replays the operation with the record's seed, applies the host's rounding
// and compares every value bit for bit.
TEST(Generation, GivesTheRecordedResultsOfKorvanesGenerateMutateAndRandomizeKit)
{
    int values = 0;
    for (const auto& c : kvrecord::recordedCases())
    {
        SCOPED_TRACE("op " + std::to_string(static_cast<int>(c.op)) + ", instrument " + std::to_string(c.inst)
                     + ", seed " + std::to_string(c.seed));
        // The records' instruments, split into catalogue-ordered blocks.
        std::vector<int> insts;
        // A negative instrument marks a whole-kit record, which is what randomizeKit needs.
        if (c.inst >= 0)
            insts.push_back(c.inst);
        else
            for (int k = 0; k < kv::kNumInsts; ++k)
                insts.push_back(k);
        gen::KitValues before;
        size_t at = 0;
        for (int k : insts)
        {
            const size_t n = paramsOf(k).size();
            // Stops the case if the record holds fewer values than the catalogue says it should.
            ASSERT_LE(at + n, c.before.size());
            before[static_cast<size_t>(k)].assign(c.before.begin() + static_cast<long>(at),
                                                   c.before.begin() + static_cast<long>(at + n));
            at += n;
        }
        // The record must also hold no values beyond the catalogue's count.
        ASSERT_EQ(at, c.before.size());

        gen::KitValues targets;
        // Generate and mutate fill only their own instrument's entry; the other entries stay
        // empty, but insts holds only that instrument, so they are never read.
        switch (c.op)
        {
            case kvrecord::Op::generate:
                targets[static_cast<size_t>(c.inst)] = gen::generate(instAt(c.inst), before[static_cast<size_t>(c.inst)], c.seed);
                break;
            case kvrecord::Op::mutate:
                targets[static_cast<size_t>(c.inst)] = gen::mutate(instAt(c.inst), before[static_cast<size_t>(c.inst)], c.seed);
                break;
            case kvrecord::Op::randomizeKit: targets = gen::randomizeKit(before, c.seed); break;
        }

        std::vector<float> after;
        for (int k : insts)
        {
            const auto& params = paramsOf(k);
            const auto& t = targets[static_cast<size_t>(k)];
            ASSERT_EQ(t.size(), params.size());
            for (size_t i = 0; i < params.size(); ++i)
                after.push_back(hostAfter(params[i], before[static_cast<size_t>(k)][i], t[i]));
        }
        ASSERT_EQ(after.size(), c.after.size());
        for (size_t i = 0; i < after.size(); ++i, ++values)
            EXPECT_TRUE(sameBits(after[i], c.after[i])) << "value " << i << ": " << after[i] << ", recorded " << c.after[i];
    }
    // Over 500 values must have been compared, so an empty or shrunken record set cannot pass
    // without checking anything.
    EXPECT_GT(values, 500);
}

// ---- determinism, ranges, kept values --------------------------------------

TEST(Generation, SameSeedSameResultOtherSeedOtherResult)
{
    const gen::Values parentA = filled(1, 0.2f);
    const gen::Values parentB = filled(1, 0.8f);
    const gen::Values now = spread(1);
    using Op = std::function<gen::Values(std::int64_t)>;
    // Each operation runs on the snare (instrument 1) with a seed as its only argument; the kit
    // case fills only the snare and reads back the snare's result.
    const std::map<std::string, Op> ops = {
        { "generate", [&](std::int64_t s) { return gen::generate(Inst::snare, now, s); } },
        { "mutate", [&](std::int64_t s) { return gen::mutate(Inst::snare, now, s); } },
        { "mutate wild", [&](std::int64_t s) { return gen::mutate(Inst::snare, now, s, gen::kWild); } },
        { "breed one", [&](std::int64_t s) { return gen::breed(Inst::snare, { parentA }, now, s); } },
        { "breed two", [&](std::int64_t s) { return gen::breed(Inst::snare, { parentA, parentB }, now, s); } },
        { "kit", [&](std::int64_t s) {
             gen::KitValues kit;
             kit[1] = now;
             return gen::randomizeKit(kit, s)[1];
         } },
    };
    for (const auto& [name, op] : ops)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(op(31), op(31));
        // Even neighbouring seeds, 31 and 32, must give different results.
        EXPECT_NE(op(31), op(32));
        EXPECT_EQ(op(31).size(), paramsOf(1).size());
    }
}

TEST(Generation, GenerateStaysInEachRandomRangeWithItsCurve)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& params = paramsOf(k);
        // For each parameter, how many draws land below the middle of its random range.
        std::vector<int> lowerHalf(params.size(), 0);
        constexpr int kSeeds = 400;
        for (std::int64_t seed : seeds(kSeeds))
        {
            const auto v = gen::generate(instAt(k), spread(k), seed);
            for (size_t i = 0; i < params.size(); ++i)
            {
                const auto& r = params[i].random;
                // Kept parameters are skipped, since they hold their current value, which can lie
                // outside the random range.
                if (params[i].kept)
                    continue;
                ASSERT_GE(v[i], r.lo) << params[i].id;
                ASSERT_LE(v[i], r.lo + r.span) << params[i].id;
                lowerHalf[i] += v[i] < r.lo + 0.5f * r.span ? 1 : 0;
            }
        }
        for (size_t i = 0; i < params.size(); ++i)
        {
            if (params[i].kept)
                continue;
            // Half of the draws land in the lower half of a linear range;
            // squared, sqrt(0.5) of them (x * x < 0.5).
            const double expected = params[i].random.curve == kv::Curve::squared ? std::sqrt(0.5) : 0.5;
            // Over 400 seeds the standard deviation of a share of 0.5 is about 0.025, so a
            // tolerance of 0.08 is roughly three of them; squared draws land low when u² < 0.5,
            // that is u < 0.707.
            EXPECT_NEAR(lowerHalf[i] / static_cast<double>(kSeeds), expected, 0.08) << params[i].id;
        }
    }
}

TEST(Generation, KeptParametersKeepTheirValuesInEveryResult)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        SCOPED_TRACE(kv::kitDefs()[static_cast<size_t>(k)].id);
        const auto& params = paramsOf(k);
        gen::Values now = spread(k);
        // Level and pan get values that spread() would never give, so a kept value cannot match
        // its result by chance.
        now[kv::kLevel] = 0.123f;
        now[kv::kPan] = 0.987f;
        gen::KitValues kit;
        kit[static_cast<size_t>(k)] = now;
        const std::vector<gen::Values> results = {
            gen::generate(instAt(k), now, 3),
            gen::randomizeKit(kit, 3)[static_cast<size_t>(k)],
            gen::mutate(instAt(k), now, 3, gen::kWild),
            gen::breed(instAt(k), { filled(k, 0.0f), filled(k, 1.0f) }, now, 3),
        };
        for (const auto& r : results)
        {
            EXPECT_EQ(r[kv::kLevel], 0.123f);
            EXPECT_EQ(r[kv::kPan], 0.987f);
            int changed = 0;
            for (size_t i = 0; i < params.size(); ++i)
                changed += r[i] != now[i] ? 1 : 0;
            // Every parameter except the two kept ones must move, and this holds for all four
            // operations.
            EXPECT_EQ(changed, static_cast<int>(params.size()) - 2);
        }
    }
}

TEST(Generation, MissingOrNonFiniteValuesCountAsDefaults)
{
    const auto& params = paramsOf(0);
    gen::Values defaults;
    for (const auto& d : params)
        defaults.push_back(kv::toNormalised(d, d.def));
    gen::Values broken = defaults;
    broken[kv::kLevel] = std::numeric_limits<float>::quiet_NaN();
    broken[kv::kPan] = std::numeric_limits<float>::infinity();
    broken[kv::kDecay] = -std::numeric_limits<float>::infinity();

    // An empty list counts as all defaults, and so do entries that are NaN or infinite.
    EXPECT_EQ(gen::mutate(Inst::kick, gen::Values {}, 4), gen::mutate(Inst::kick, defaults, 4));
    EXPECT_EQ(gen::mutate(Inst::kick, broken, 4), gen::mutate(Inst::kick, defaults, 4));
    // Even from a list of only three values, generate keeps level at its default position.
    EXPECT_EQ(gen::generate(Inst::kick, gen::Values(3, 0.5f), 4)[kv::kLevel], defaults[kv::kLevel]);
    // Breeding treats an empty parent and a broken parent as the defaults.
    EXPECT_EQ(gen::breed(Inst::kick, { gen::Values {}, broken }, defaults, 4),
              gen::breed(Inst::kick, { defaults, defaults }, defaults, 4));
}

// ---- locks -----------------------------------------------------------------

TEST(Generation, LockedGroupsKeepTheirValuesAndLeaveTheOthersAsTheyWere)
{
    const LockGroup groups[] = { LockGroup::pitch, LockGroup::decay, LockGroup::tone, LockGroup::strip };
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& params = paramsOf(k);
        const gen::Values now = spread(k);
        gen::KitValues kit;
        kit[static_cast<size_t>(k)] = now;
        const std::vector<gen::Values> parents = { filled(k, 0.05f), filled(k, 0.95f), filled(k, 0.5f) };
        // Runs operation 0 to 3 (generate, randomizeKit, wild mutate, breed) with seed 8 and the
        // given locks.
        auto run = [&](int op, const gen::Locks& locks) {
            switch (op)
            {
                case 0: return gen::generate(instAt(k), now, 8, locks);
                case 1: return gen::randomizeKit(kit, 8, locks)[static_cast<size_t>(k)];
                case 2: return gen::mutate(instAt(k), now, 8, gen::kWild, locks);
                default: return gen::breed(instAt(k), parents, now, 8, gen::kBreedAmount, locks);
            }
        };
        for (int op = 0; op < 4; ++op)
        {
            const gen::Values free = run(op, {});
            for (LockGroup g : groups)
            {
                SCOPED_TRACE(std::string(kv::kitDefs()[static_cast<size_t>(k)].id) + ", op " + std::to_string(op)
                             + ", lock " + kv::lockGroupId(g));
                const gen::Values locked = run(op, gen::Locks().lock(g));
                int members = 0;
                for (size_t i = 0; i < params.size(); ++i)
                {
                    if (params[i].group == g)
                    {
                        ++members;
                        // A locked member keeps its current value, and the next check shows that
                        // the same member moves when nothing is locked, so it is the lock that
                        // holds it.
                        EXPECT_EQ(locked[i], now[i]) << params[i].id;
                        EXPECT_NE(free[i], now[i]) << params[i].id;
                    }
                    else
                    {
                        // Parameters outside the locked group come out exactly as in the run with
                        // no locks, so locking cannot change which random numbers the others
                        // receive.
                        EXPECT_EQ(locked[i], free[i]) << params[i].id;
                    }
                }
                // Every group has a member in every instrument.
                EXPECT_GE(members, 1); // every group has a member in every instrument
            }

            gen::Locks all;
            for (LockGroup g : groups)
                all.lock(g);
            // Locking none holds nothing: those parameters follow the run with no locks, while
            // every grouped parameter keeps its current value.
            all.lock(LockGroup::none); // locks nothing
            const gen::Values allLocked = run(op, all);
            for (size_t i = 0; i < params.size(); ++i)
                EXPECT_EQ(allLocked[i], params[i].group == LockGroup::none ? free[i] : now[i]) << params[i].id;
        }
    }
}

// ---- mutation amount -------------------------------------------------------

TEST(Generation, MutationAmountScalesTheLargestStep)
{
    struct Case
    {
        float amount;
        float reach;
    };
    // The amount maps onto the largest step: amounts beyond the ends clamp (-3 reaches like
    // kSubtle, 9 like kWild) and NaN reaches like the default.
    const Case cases[] = {
        { gen::kSubtle, 0.03f }, { 0.25f, 0.075f }, { gen::kDefaultAmount, 0.12f }, { 0.75f, 0.285f },
        { gen::kWild, 0.45f },   { -3.0f, 0.03f },  { 9.0f, 0.45f },
        { std::numeric_limits<float>::quiet_NaN(), 0.12f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("amount " + std::to_string(c.amount));
        EXPECT_NEAR(gen::mutationReach(c.amount), c.reach, 1e-6f);
        float largest = 0.0f;
        for (std::int64_t seed : seeds(300))
        {
            // Starting from 0.5 leaves room for a full step in either direction, since 0.5 ± 0.45
            // still lies inside 0..1, so the travel's ends never cut a step short.
            const auto now = filled(0, 0.5f);
            const auto v = gen::mutate(Inst::kick, now, seed, c.amount);
            for (size_t i = 0; i < v.size(); ++i)
                largest = std::max(largest, std::abs(v[i] - now[i]));
        }
        EXPECT_LE(largest, c.reach + 1e-6f);
        // Over 300 seeds some step must come within 95% of the reach, so the reach is the actual
        // largest step and not just an upper bound.
        EXPECT_GE(largest, 0.95f * c.reach);
    }
    // At the default amount the mutation factor is exactly 0.8.
    EXPECT_EQ(gen::mutationFactor(gen::kDefaultAmount), 0.8f); // exactly Korvane's Mutate

    // The default amount is the default argument; steps stay inside the travel.
    for (int seed = 0; seed < 50; ++seed)
    {
        const auto ends = spread(3);
        // Leaving out the amount is the same as passing kDefaultAmount.
        EXPECT_EQ(gen::mutate(Inst::tom, ends, seed), gen::mutate(Inst::tom, ends, seed, gen::kDefaultAmount));
        // Values starting at the ends of the travel stay within 0..1 even at the wild amount.
        for (float v : gen::mutate(Inst::tom, { 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f }, seed, gen::kWild))
        {
            EXPECT_GE(v, 0.0f);
            EXPECT_LE(v, 1.0f);
        }
    }
}

TEST(Generation, CandidateSeedsSpreadTheFirstParameter)
{
    // Tune is drawn first; with candidate seeds eight candidates get tunings
    // across the range, while seeds 1..8 would all get nearly the lowest.
    float lo = 1.0f, hi = 0.0f, loNear = 1.0f, hiNear = 0.0f;
    const gen::Values now = spread(0);
    for (int i = 0; i < 8; ++i)
    {
        // Tune is generated from candidate seeds based on seed 1 and, alongside them, from the
        // plain seeds 1 to 8.
        const float t = gen::generate(Inst::kick, now, gen::candidateSeed(1, i))[kv::kTune];
        lo = std::min(lo, t);
        hi = std::max(hi, t);
        const float near = gen::generate(Inst::kick, now, 1 + i)[kv::kTune];
        loNear = std::min(loNear, near);
        hiNear = std::max(hiNear, near);
    }
    EXPECT_GT(hi - lo, 0.15f);
    // Consecutive plain seeds give tunings within 0.01 of each other, while candidate seeds spread
    // them over more than 0.15.
    EXPECT_LT(hiNear - loNear, 0.01f); // why candidateSeed exists

    EXPECT_EQ(gen::candidateSeed(1, 3), gen::candidateSeed(1, 3));
    EXPECT_NE(gen::candidateSeed(1, 3), gen::candidateSeed(1, 4));
    // A candidate seed depends on both its base seed and its index.
    EXPECT_NE(gen::candidateSeed(1, 0), gen::candidateSeed(2, 0));
}

// ---- breeding --------------------------------------------------------------

TEST(Generation, ChildrenLieBetweenOrNearTheirParents)
{
    struct Case
    {
        const char* name;
        std::vector<gen::Values> parents;
        float amount;
    };
    const int k = 1;
    const size_t n = paramsOf(k).size();
    gen::Values rising(n), falling(n);
    for (size_t i = 0; i < n; ++i)
    {
        // Rises from 0.1 at the first parameter to 0.9 at the last, and falling mirrors it; the
        // division by n - 1 needs at least two parameters.
        rising[i] = 0.1f + 0.8f * static_cast<float>(i) / static_cast<float>(n - 1);
        falling[i] = 1.0f - rising[i];
    }
    const std::vector<Case> cases = {
        { "one parent", { rising }, gen::kBreedAmount },
        { "one parent, wild", { rising }, gen::kWild },
        { "two parents", { rising, falling }, gen::kBreedAmount },
        { "two parents, subtle", { rising, falling }, gen::kSubtle },
        { "twins", { rising, rising }, gen::kBreedAmount },
        { "three parents", { rising, falling, filled(k, 0.5f) }, gen::kBreedAmount },
    };
    const gen::Values now = filled(k, 0.33f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const float reach = gen::mutationReach(c.amount);
        std::vector<gen::Values> children;
        for (std::int64_t seed : seeds(200))
        {
            const auto child = gen::breed(instAt(k), c.parents, now, seed, c.amount);
            ASSERT_EQ(child.size(), n);
            for (size_t i = 0; i < n; ++i)
            {
                if (paramsOf(k)[i].kept)
                    continue;
                float lo = 1.0f, hi = 0.0f;
                for (const auto& p : c.parents)
                {
                    lo = std::min(lo, p[i]);
                    hi = std::max(hi, p[i]);
                }
                // A child stays within the span of its parents widened by the amount's reach and
                // clipped to 0..1, with 1e-6 of slack for float rounding.
                ASSERT_GE(child[i], std::max(0.0f, lo - reach) - 1e-6f) << i;
                ASSERT_LE(child[i], std::min(1.0f, hi + reach) + 1e-6f) << i;
            }
            children.push_back(child);
        }
        // Children differ from each other and from their parents.
        EXPECT_NE(children[0], children[1]);
        for (const auto& p : c.parents)
            EXPECT_NE(children[0], p);
    }
}

TEST(Generation, ChildrenOfTwoParentsMixThem)
{
    // Parents at 0.1 and 0.9: a child's values spread over the whole span
    // between them, not only near one parent.
    const int k = 4;
    const std::vector<gen::Values> parents = { filled(k, 0.1f), filled(k, 0.9f) };
    int nearA = 0, middle = 0, nearB = 0;
    for (std::int64_t seed : seeds(200))
    {
        const auto child = gen::breed(instAt(k), parents, filled(k, 0.5f), seed, gen::kSubtle);
        for (size_t i = 0; i < child.size(); ++i)
        {
            if (paramsOf(k)[i].kept)
                continue;
            // With the subtle reach of 0.03, children fall within about 0.07..0.93, so the three
            // bins are 0.28, 0.3 and 0.28 wide, roughly thirds each if the mix spreads evenly.
            nearA += child[i] < 0.35f ? 1 : 0;
            middle += child[i] >= 0.35f && child[i] <= 0.65f ? 1 : 0;
            nearB += child[i] > 0.65f ? 1 : 0;
        }
    }
    const int total = nearA + middle + nearB;
    for (int share : { nearA, middle, nearB })
        EXPECT_NEAR(share / static_cast<double>(total), 1.0 / 3.0, 0.06);

    // With three parents every pair is used: a parameter whose parents sit at
    // 0, 0.5 and 1 gets children on both sides of the middle parent.
    const std::vector<gen::Values> three = { filled(k, 0.0f), filled(k, 0.5f), filled(k, 1.0f) };
    int low = 0, high = 0;
    for (std::int64_t seed : seeds(100))
    {
        // The parents sit at 0, 0.5 and 1 for decay; over 100 seeds, more than 20 children must
        // land on each side of the middle parent.
        const float v = gen::breed(instAt(k), three, filled(k, 0.5f), seed, gen::kSubtle)[kv::kDecay];
        low += v < 0.45f ? 1 : 0;
        high += v > 0.55f ? 1 : 0;
    }
    EXPECT_GT(low, 20);
    EXPECT_GT(high, 20);

    // No parents: the current values are the one parent.
    const gen::Values now = spread(k);
    // With no parents, the current values act as the one parent.
    EXPECT_EQ(gen::breed(instAt(k), {}, now, 5), gen::breed(instAt(k), { now }, now, 5));
}

} // namespace
