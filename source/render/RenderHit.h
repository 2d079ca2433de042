#pragma once
// Offline rendering of a single hit on a private kit.
// Threads: any thread; renderHit reads only its arguments and the read-only
// catalogue, so it may run beside the live kit and beside other renders.

#include "../model/Catalogue.h"

#include <vector>

namespace kv
{

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;

    size_t size() const { return left.size(); }
    bool empty() const { return left.empty(); }
};

// Renders one hit of inst until it has died away (or maxSeconds, plus at most
// one 256-sample block), trims the silent tail to a 5 ms allowance and fades
// the last 4 ms to exactly 0. humanize false forces the kit's humanize to 0.
// Equal arguments give bit-identical results.
Rendered renderHit(const KitParams& params, Inst inst, float sampleRate, float velocity,
                   float maxSeconds, bool humanize, unsigned seed);

} // namespace kv
