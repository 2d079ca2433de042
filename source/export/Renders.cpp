#include "Renders.h"

#include "render/ExportSettings.h"

#include <algorithm>

namespace kvexport
{

kv::Rendered renderSingle(const kv::KitParams& snapshot, int inst, float velocity)
{
    return kv::renderHit(snapshot, static_cast<kv::Inst>(inst), kv::kExportRate, velocity, kv::kExportSeconds, false, 1);
}

kv::Rendered renderVariation(const kv::KitParams& snapshot, int inst, float velocity, int i)
{
    kv::KitParams p = snapshot;
    p[kv::kHumanize] = std::max(p[kv::kHumanize], kMinRoundRobinHumanize);
    return kv::renderHit(p, static_cast<kv::Inst>(inst), kv::kExportRate, velocity, kv::kExportSeconds, true,
                         static_cast<unsigned>(i + 2));
}

} // namespace kvexport
