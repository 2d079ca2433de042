#pragma once
// The nine factory kits, each a sparse list of (host parameter id, plain value)
// pairs laid over the default sound. Program number = index in the table.
// Threads: any; the table is immutable after its first use.

#include "Catalogue.h"

#include <array>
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

// Plain host values of a kit, indexed like KitParams: every parameter at its
// catalogue default, then the kit's pairs laid over it in order, each value
// exactly as listed. "outGain" stays in dB, as the host holds it (default 0).
// Pairs naming no parameter are skipped. This is the one place where a kit
// meets the defaults: program changes, the command line and presetParams all
// start from it.
std::array<float, kNumKitSlots> presetHostValues(const KitPreset& preset);

// The engine snapshot of a kit: KitParams::defaults() with the kit's pairs
// laid over it in order, each value exactly as listed (not clamped; every
// factory value lies in its range). "outGain" is listed in dB and becomes the
// linear factor the snapshot holds. Pairs naming no parameter are skipped.
KitParams presetParams(const KitPreset& preset);

} // namespace kv
