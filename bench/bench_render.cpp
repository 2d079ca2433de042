// Offline render cost: one hit of each instrument at its defaults, and every
// instrument of every factory kit, at 48 kHz, as exports render them.

#include "model/Presets.h"
#include "render/RenderHit.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr float kRate = 48000.0f;

// A factory kit applied over the defaults (values clamped to their ranges,
// the clap's burst count whole), as a program change applies it.
kv::KitParams kitSnapshot(const kv::KitPreset& preset)
{
    auto p = kv::KitParams::defaults();
    for (const auto& [id, value] : preset.values)
    {
        const int slot = kv::slotForId(id);
        if (slot >= 0)
            p[slot] = value;
    }
    return p;
}

void BM_RenderHit(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    const auto params = kv::KitParams::defaults();
    for (auto _ : state)
    {
        auto r = kv::renderHit(params, inst, kRate, 1.0f, 6.0f, false, 1);
        benchmark::DoNotOptimize(r.left.data());
    }
    state.SetLabel(kv::kitDefs()[static_cast<size_t>(state.range(0))].id);
}
BENCHMARK(BM_RenderHit)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_RenderAllFactoryKits(benchmark::State& state)
{
    std::vector<kv::KitParams> kits;
    for (const auto& preset : kv::kitPresets())
        kits.push_back(kitSnapshot(preset));
    for (auto _ : state)
        for (const auto& p : kits)
            for (int k = 0; k < kv::kNumInsts; ++k)
            {
                auto r = kv::renderHit(p, static_cast<kv::Inst>(k), kRate, 1.0f, 6.0f, false, 1);
                benchmark::DoNotOptimize(r.left.data());
            }
}
BENCHMARK(BM_RenderAllFactoryKits)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
