// kv::gen's variation sets (the Variations panel's and "korvane-cli
// variations"' candidates) and the snapshot <-> positions conversions.

#include "model/Catalogue.h"
#include "model/ParamRange.h"
#include "model/Presets.h"
#include "model/Variations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace
{

using kv::Inst;
using kv::LockGroup;
namespace gen = kv::gen;

// Looks up the instrument's parameter definitions through instIndex; their count sets the length
// of every positions vector these tests build or expect.
const std::vector<kv::ParamDef>& paramsOf(Inst inst)
{
    return kv::kitDefs()[static_cast<size_t>(kv::instIndex(inst))].params;
}

// Builds a positions vector with one entry per parameter. Entry i is 0.1 + 0.08 * ((7 * i) % 11),
// so each value lies between 0.1 and 0.9. For example, i = 0 gives 0.1, i = 1 gives 0.66 and i = 2
// gives 0.34. Because 7 and 11 share no factor, the first eleven entries are all different.
gen::Values spread(Inst inst)
{
    gen::Values v;
    for (size_t i = 0; i < paramsOf(inst).size(); ++i)
        v.push_back(0.1f + 0.8f * static_cast<float>((i * 7) % 11) / 10.0f);
    return v;
}

TEST(Variations, EachModeIsItsGeneratorWithTheCandidateSeeds)
{
    const Inst inst = Inst::snare;
    const auto current = spread(inst);
    gen::VariationRequest r;
    r.inst = inst;
    r.seed = 4242;
    r.amount = 0.8f;
    r.locks.lock(LockGroup::decay);
    // Only breed reads the parents. Here they are the spread vector and a seed-7 generate()
    // result.
    r.parents = { spread(inst), gen::generate(inst, current, 7) };

    for (auto mode : { gen::VariationMode::mutate, gen::VariationMode::fresh, gen::VariationMode::breed })
    {
        SCOPED_TRACE(gen::modeName(mode));
        r.mode = mode;
        const auto all = gen::variations(r, current);
        ASSERT_EQ(all.size(), static_cast<size_t>(gen::kVariationCount));
        std::set<gen::Values> distinct(all.begin(), all.end());
        EXPECT_EQ(distinct.size(), all.size()); // eight different candidates
        for (int i = 0; i < gen::kVariationCount; ++i)
        {
            // Each expected candidate is rebuilt from candidateSeed(r.seed, i), so the set must
            // seed candidate i this way. The breed branch passes a fixed 0.4 and not r.amount.
            const auto seed = gen::candidateSeed(r.seed, i);
            const gen::Values expected
                = mode == gen::VariationMode::mutate ? gen::mutate(inst, current, seed, r.amount, r.locks)
                : mode == gen::VariationMode::fresh  ? gen::generate(inst, current, seed, r.locks)
                                                     : gen::breed(inst, r.parents, current, seed, 0.4f, r.locks);
            EXPECT_EQ(all[static_cast<size_t>(i)], expected) << i;
            // Asking for a single index must give the same vector as that slot of the full set, so
            // one candidate can be made on its own.
            EXPECT_EQ(gen::variation(r, current, i), expected) << i;
        }
        // Locked: the decay group keeps the current values in every candidate.
        const auto& params = paramsOf(inst);
        for (const auto& v : all)
            for (size_t p = 0; p < params.size(); ++p)
                if (params[p].group == LockGroup::decay)
                {
                    EXPECT_EQ(v[p], current[p]) << params[p].id;
                }
    }
}

TEST(Variations, NamesReadBackAndStrangersAreRefused)
{
    for (auto mode : { gen::VariationMode::mutate, gen::VariationMode::fresh, gen::VariationMode::breed })
        EXPECT_EQ(gen::modeFromName(gen::modeName(mode)), mode);
    // Starts at group 1, so group 0 is not read back. Every other group's id must map back to the
    // same group.
    for (int g = 1; g < kv::kNumLockGroups; ++g)
        EXPECT_EQ(gen::lockFromName(kv::lockGroupId(static_cast<LockGroup>(g))), static_cast<LockGroup>(g));
    // Covers the empty string, a capitalised mode, a trailing space and unknown words, so both
    // lookups must match names exactly.
    for (const char* bad : { "", "Mutate", "none", "pitch ", "wild" })
    {
        EXPECT_FALSE(gen::modeFromName(bad).has_value()) << bad;
        EXPECT_FALSE(gen::lockFromName(bad).has_value()) << bad;
    }
}

TEST(Variations, PositionsAndSnapshotsConvertAsTheHostDoes)
{
    // The kit is the second factory preset, turned into plain parameter values.
    const kv::KitParams kit = kv::presetParams(kv::kitPresets()[1]);
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto inst = static_cast<Inst>(k);
        const auto& params = paramsOf(inst);
        // Round trip of a factory kit: every plain value comes back (to
        // the float rounding of the skewed ranges), and a second trip
        // changes nothing.
        const auto pos = gen::positionsOf(kit, inst);
        ASSERT_EQ(pos.size(), params.size());
        const auto back = gen::withPositions(kit, inst, pos);
        for (size_t p = 0; p < params.size(); ++p)
            EXPECT_NEAR(back.inst(k)[p], kit.inst(k)[p], 1e-4f * (params[p].max - params[p].min)) << params[p].id;
        // The second round trip is compared with exact equality, not within a tolerance.
        EXPECT_EQ(gen::withPositions(back, inst, gen::positionsOf(back, inst)), back) << params.front().id;

        // New positions land as the host's plain values, other instruments untouched.
        const auto moved = gen::withPositions(kit, inst, spread(inst));
        for (size_t p = 0; p < params.size(); ++p)
            EXPECT_EQ(moved.inst(k)[p], kv::fromNormalised(params[p], spread(inst)[p])) << params[p].id;
        for (int other = 0; other < kv::kNumInsts; ++other)
            if (other != k)
            {
                // Compares all kSlotsPerInst slots of the other instruments, not only their
                // defined parameters.
                for (int s = 0; s < kv::kSlotsPerInst; ++s)
                    EXPECT_EQ(moved.inst(other)[s], kit.inst(other)[s]);
            }
    }
    // A short or broken vector leaves the rest as it was.
    gen::Values broken = { NAN };
    // A single NaN is both shorter than the kick's parameter list and not a number. The whole kit
    // must still compare equal to the input.
    EXPECT_EQ(gen::withPositions(kit, Inst::kick, broken), kit);
}

} // namespace
