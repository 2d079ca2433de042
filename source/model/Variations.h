#pragma once
// A set of candidates of one instrument's sound, as the Variations panel and
// "korvane-cli variations" make them: the same request gives the same
// candidates in both, on any thread. Standard library only.
//
// Candidate i (0-based) is seeded with kv::gen::candidateSeed(seed, i):
//   - mutate: kv::gen::mutate of the current sound at amount;
//   - fresh:  kv::gen::generate from the current sound (kept values stay);
//   - breed:  kv::gen::breed of the liked parents (none: the current sound),
//             moved half as far as Mutate at the same amount (so the default
//             amount gives kv::gen::kBreedAmount).
// Locked groups keep the current values in every mode.
//
// The instrument's positions and a kit snapshot convert both ways here, as
// the host would hold them (kv::toNormalised / kv::fromNormalised), so a
// candidate can be rendered without the host's parameters.

#include "Catalogue.h"
#include "Generation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::gen
{

enum class VariationMode
{
    mutate,
    fresh,
    breed
};

// "mutate", "fresh", "breed".
const char* modeName(VariationMode mode);
std::optional<VariationMode> modeFromName(const std::string& name);

// How many candidates the panel shows.
constexpr int kVariationCount = 8;

struct VariationRequest
{
    Inst inst = Inst::kick;
    VariationMode mode = VariationMode::mutate;
    std::int64_t seed = 1;
    float amount = kDefaultAmount; // Subtle (0) .. Wild (1)
    Locks locks;
    std::vector<Values> parents;   // breed only: the liked candidates' positions
};

// Candidate index of the request, from the current positions.
Values variation(const VariationRequest& request, const Values& current, int index);

// Candidates 0 .. count - 1.
std::vector<Values> variations(const VariationRequest& request, const Values& current, int count = kVariationCount);

// The lock group of a name as kv::lockGroupId spells it ("pitch", "decay",
// "tone", "strip"); nothing for any other name, "" included.
std::optional<LockGroup> lockFromName(const std::string& name);

// The instrument's positions in a kit snapshot (plain values), in catalogue order.
Values positionsOf(const KitParams& kit, Inst inst);

// The snapshot with the instrument's values set to positions (the plain
// values the host ends up with when it is handed those positions; a value
// read back from the host and converted again may differ from its original
// by a float step on a skewed range); everything else as it was. A short
// vector, or a position that is not a number, leaves those parameters as
// they were.
KitParams withPositions(const KitParams& kit, Inst inst, const Values& positions);

} // namespace kv::gen
