/*
 * Builds the candidates for one instrument and maps modes and lock groups to and from their text
 * names. variation seeds each candidate from the request seed and its index, then dispatches on
 * the mode to kv::gen's generate, breed or mutate. variations calls it for indices 0 up to count.
 * positionsOf and withPositions convert one instrument's block of a kit snapshot to and from
 * normalised positions.
 */
#include "Variations.h"

#include "ParamRange.h"

#include <algorithm>
#include <cmath>

namespace kv::gen
{

const char* modeName(VariationMode mode)
{
    switch (mode)
    {
        case VariationMode::mutate: return "mutate";
        case VariationMode::fresh: return "fresh";
        case VariationMode::breed: return "breed";
    }
    // Reached only for a value outside the three enumerators, which then reads as "mutate".
    return "mutate";
}

std::optional<VariationMode> modeFromName(const std::string& name)
{
    // Compares against modeName itself, so every name modeName returns maps back to its own mode.
    for (auto mode : { VariationMode::mutate, VariationMode::fresh, VariationMode::breed })
        if (name == modeName(mode))
            return mode;
    return std::nullopt;
}

Values variation(const VariationRequest& request, const Values& current, int index)
{
    const std::int64_t seed = candidateSeed(request.seed, index);
    switch (request.mode)
    {
        case VariationMode::fresh: return generate(request.inst, current, seed, request.locks);
        case VariationMode::breed:
        {
            // Breed moves half as far as mutate, so an amount of 0.4 gives 0.2. An amount that is
            // not a number falls back to kDefaultAmount before it is halved.
            const float amount = std::isnan(request.amount) ? kDefaultAmount : request.amount;
            return breed(request.inst, request.parents, current, seed, 0.5f * amount, request.locks);
        }
        case VariationMode::mutate: break;
    }
    return mutate(request.inst, current, seed, request.amount, request.locks);
}

std::vector<Values> variations(const VariationRequest& request, const Values& current, int count)
{
    std::vector<Values> out;
    // A zero or negative count reserves nothing and returns an empty vector.
    out.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        out.push_back(variation(request, current, i));
    return out;
}

std::optional<LockGroup> lockFromName(const std::string& name)
{
    // Starts at group 1, so group 0 never matches a name.
    for (int g = 1; g < kNumLockGroups; ++g)
        if (name == lockGroupId(static_cast<LockGroup>(g)))
            return static_cast<LockGroup>(g);
    return std::nullopt;
}

Values positionsOf(const KitParams& kit, Inst inst)
{
    const auto& params = kitDefs()[static_cast<size_t>(instIndex(inst))].params;
    const float* block = kit.inst(instIndex(inst));
    Values out(params.size());
    for (size_t i = 0; i < params.size(); ++i)
        out[i] = toNormalised(params[i], block[i]);
    return out;
}

KitParams withPositions(const KitParams& kit, Inst inst, const Values& positions)
{
    const auto& params = kitDefs()[static_cast<size_t>(instIndex(inst))].params;
    KitParams out = kit;
    float* block = out.inst(instIndex(inst));
    for (size_t i = 0; i < params.size() && i < positions.size(); ++i)
        if (std::isfinite(positions[i]))
            block[i] = fromNormalised(params[i], positions[i]);
    return out;
}

} // namespace kv::gen
