#pragma once
// The nine factory kits, each a sparse list of (host parameter id, plain value)
// pairs laid over the default sound. Program number = index in the table.
// Threads: any; the table is immutable after its first use.

#include "Catalogue.h"

#include <utility>
#include <vector>

namespace kv
{

struct KitPreset
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

const std::vector<KitPreset>& kitPresets();

// The engine snapshot of a kit: KitParams::defaults() with the kit's pairs
// laid over it in order, each value exactly as listed (not clamped; every
// factory value lies in its range). "outGain" is listed in dB and becomes the
// linear factor the snapshot holds. Pairs naming no parameter are skipped.
KitParams presetParams(const KitPreset& preset);

} // namespace kv
