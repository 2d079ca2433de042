// Offline render cost: one hit of each instrument at its defaults, and every
// instrument of every factory kit, at 48 kHz, as exports render them.

#include "model/Presets.h"
#include "render/RenderHit.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr float kRate = 48000.0f;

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
    // Each kit's values exactly as listed, over the defaults (not clamped:
    // every factory value already lies in its range).
    std::vector<kv::KitParams> kits;
    for (const auto& preset : kv::kitPresets())
        kits.push_back(kv::presetParams(preset));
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
