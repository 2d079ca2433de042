#pragma once
// How exports render a hit: the single hit, and the one round-robin rule that
// Export x8's variations and the sampler instruments' round robins share.
// Threads: any but the audio thread; a render reads only its arguments
// (render/RenderHit.h), so renders may run side by side.

#include "render/ExportSettings.h"
#include "render/RenderHit.h"

namespace kvexport
{

// Round-robin variations vary by at least this much humanize.
constexpr float kMinRoundRobinHumanize = 0.25f;

// A single hit of inst (0..5): the snapshot as it is at velocity (0..1),
// without humanize, seed 1; at rate Hz (48 kHz unless the export format says
// otherwise) for at most kv::kExportSeconds.
kv::Rendered renderSingle(const kv::KitParams& snapshot, int inst, float velocity = 1.0f,
                          int rate = static_cast<int>(kv::kExportRate));

// Variation i (0, 1, ...) of a round-robin set of inst at velocity: the
// snapshot's humanize, raised to kMinRoundRobinHumanize when lower, with seed
// i + 2, so that no variation repeats the single hit's seed 1.
kv::Rendered renderVariation(const kv::KitParams& snapshot, int inst, float velocity, int i,
                             int rate = static_cast<int>(kv::kExportRate));

} // namespace kvexport
