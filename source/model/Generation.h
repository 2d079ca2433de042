#pragma once
// kv::gen: new sounds from a seed. Generate, Randomize Kit, Mutate and
// breeding from liked candidates, as pure functions of the catalogue, the
// current values and a seed, for the processor, the command line and the
// editor alike. Standard library only; any thread.
//
// Values are normalised positions (0..1, as the host holds them), one per
// catalogue parameter of the instrument, in catalogue order. A result is the
// target position of every parameter, which the caller hands to the host
// parameters as they are: the host snaps a target to the parameter's step
// (kv::fromNormalised gives the plain value that the host ends up with).
//
// In every result:
//   - a parameter the catalogue marks kept (level and pan: the instrument's
//     place in the mix) keeps its current value;
//   - a parameter in a locked group (see kv::LockGroup) keeps its current
//     value. Locks take nothing from the generator, so every other parameter
//     gets exactly the value it gets without the lock for the same seed.
// A current value that is missing (a short vector) or not finite counts as
// the parameter's default position.
//
// With the same seed and no locks, generate, randomizeKit and mutate at the
// default amount give exactly the values Korvane's Generate, Randomize Kit
// and Mutate have always given (kv::Random is juce::Random's sequence).
//
// Seeds: the generator's first number follows the seed closely while seeds
// are small and near each other (seeds 0 to 399 all give a first number below
// 0.04, so the first parameter, tune, barely moves between them). Candidates
// shown side by side therefore take their seeds from candidateSeed, not
// s, s + 1, ...

#include "Catalogue.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kv::gen
{

// The index-th (0, 1, ...) of a run of well-spread seeds that starts from
// base: the 64-bit numbers of a kv::Random seeded with base.
std::int64_t candidateSeed(std::int64_t base, int index);

// One instrument's positions in catalogue order.
using Values = std::vector<float>;
// All six instruments' positions, in Inst order.
using KitValues = std::array<Values, kNumInsts>;

// The lock groups that keep their current values.
class Locks
{
public:
    Locks() = default;
    Locks& lock(LockGroup g);
    bool isLocked(LockGroup g) const;
    // True when the parameter keeps its current value: kept by the catalogue
    // or in a locked group.
    bool keeps(const ParamDef& d) const;

private:
    unsigned bits = 0;
};

// How far Mutate and breeding move each parameter: an amount from 0
// ("Subtle") to 1 ("Wild"), clamped; NaN counts as the default. Each
// parameter moves by (2x - 1) * f * 0.15 of its travel for a uniform x in
// 0..1, where the factor f is 0.2 at Subtle, 0.8 at the default (0.5) and 3
// at Wild, linear in between on each half. So the largest step is 0.03 of
// the travel at Subtle, 0.12 at the default (Korvane's Mutate) and 0.45 at Wild.
constexpr float kSubtle = 0.0f;
constexpr float kDefaultAmount = 0.5f;
constexpr float kWild = 1.0f;
// Breeding mixes parents and then moves each value a little (f = 0.5).
constexpr float kBreedAmount = 0.25f;

// The factor f for an amount, and the largest step it gives (f * 0.15).
float mutationFactor(float amount);
float mutationReach(float amount);

// A new random sound for one instrument: each parameter not kept nor locked
// drawn from its catalogue RandomRange, one draw per parameter that is not
// kept, in catalogue order.
Values generate(Inst inst, const Values& current, std::int64_t seed, const Locks& locks = {});

// A new random sound for all six instruments in Inst order, drawn from one
// generator: instrument k's values are generate's, continuing the sequence
// where instrument k - 1 stopped.
KitValues randomizeKit(const KitValues& current, std::int64_t seed, const Locks& locks = {});

// A random step of every parameter not kept nor locked (see the amounts
// above), clamped to 0..1.
Values mutate(Inst inst, const Values& current, std::int64_t seed, float amount = kDefaultAmount,
              const Locks& locks = {});

// A new candidate from one or more liked parents (their positions). Each
// parameter not kept nor locked starts from a mix of its parents' values and
// is then moved a little, as Mutate moves it at the given amount, clamped to
// 0..1:
//   - one parent: the parent's value;
//   - two or more: a point drawn uniformly between the values of two parents
//     picked at random (the only two, when there are two).
// So a child lies between its parents, or at most mutationReach(amount) beyond
// them. Kept and locked parameters take the current values, not the parents'.
// With no parents, the current values are the one parent. Different seeds
// give different children; eight candidates are eight candidateSeeds.
Values breed(Inst inst, const std::vector<Values>& parents, const Values& current, std::int64_t seed,
             float amount = kBreedAmount, const Locks& locks = {});

} // namespace kv::gen
