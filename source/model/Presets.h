#pragma once
// The nine factory kits, each a sparse list of (host parameter id, plain value)
// pairs laid over the default sound. Program number = index in the table.
// Threads: any; the table is immutable after its first use.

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

} // namespace kv
