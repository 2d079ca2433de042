/*
 * Renders one export hit from a kit snapshot, either the single hit or one round-robin variation,
 * both handed straight to kv::renderHit.
 */
#include "Renders.h"

#include <algorithm>

namespace kvexport
{

kv::Rendered renderSingle(const kv::KitParams& snapshot, int inst, float velocity, int rate)
{
    return kv::renderHit(snapshot, static_cast<kv::Inst>(inst), static_cast<float>(rate), velocity, kv::kExportSeconds,
                         false, 1);
}

kv::Rendered renderVariation(const kv::KitParams& snapshot, int inst, float velocity, int i, int rate)
{
    // A copy, so raising the humanize leaves the caller's snapshot untouched.
    kv::KitParams p = snapshot;
    p[kv::kHumanize] = std::max(p[kv::kHumanize], kMinRoundRobinHumanize);
    return kv::renderHit(p, static_cast<kv::Inst>(inst), static_cast<float>(rate), velocity, kv::kExportSeconds, true,
                         static_cast<unsigned>(i + 2));
}

} // namespace kvexport
