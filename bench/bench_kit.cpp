// Real-time cost of the live kit at 48 kHz with long decays and the room, glue
// and tape on, restruck every half second:
//   BM_KitProcess/twelve_voices      both voices of every channel sounding (benchmark (a));
//   BM_KitProcess/struck_through_hit every instrument struck twice through Kit::hit, as
//                                    live playing does: the second hit steals the first
//                                    voice, which fades out within about 50 ms.
//   BM_KitIdle                       the same kit prepared and never struck (benchmark (d));
//   BM_KitAfterHits/...              the same kit 10 s after one hit of every instrument, room
//                                    on, measured over the following second (benchmark (e));
//                                    hats_tuned_up tunes both hats up an octave, where their
//                                    top partials are muted at 48 kHz.
// Reports CPU time per output sample and the real-time factor (seconds of
// audio rendered per second of CPU).

#include "engine/Kit.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <xmmintrin.h>
#include <pmmintrin.h>

#include <vector>

namespace
{

// The live processor renders with denormals flushed; do the same here.
struct ScopedFlushToZero
{
    unsigned int saved = _mm_getcsr();
    ScopedFlushToZero() { _mm_setcsr(saved | 0x8040); } // FTZ | DAZ
    ~ScopedFlushToZero() { _mm_setcsr(saved); }
};

kv::KitParams longDecays()
{
    auto p = kv::KitParams::defaults();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& d = kv::kitDefs()[static_cast<size_t>(k)].params[kv::kDecay];
        p.inst(k)[kv::kDecay] = d.max;
    }
    p[kv::kGlue] = 0.5f;
    p[kv::kTape] = 0.5f;
    p[kv::kRoomMix] = 1.0f;
    return p;
}

// Starts both voices of every channel at full velocity. The second strike
// steals the first voice, which would fade out within about 50 ms; calling
// off its fade keeps all twelve sounding. Every restrike leaves the channels'
// turns where they were: voice 0 gets the first seed, voice 1 the second.
void strikeTwelve(kv::Kit& kit)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        kv::Channel& ch = kit.channels[k];
        for (int i = 0; i < 2; ++i)
        {
            kv::HitInfo info;
            info.seed = static_cast<std::uint32_t>(1 + 2 * k + i);
            ch.strike(kit.params.inst(k), info);
        }
        ch.voice(ch.nextVoice()).releasing = false; // the first strike's voice, next in turn again
    }
}

// Two hits per instrument through Kit::hit, which restart both voices of
// every channel; the closed hat goes first so it does not choke the open hat.
void strikeThroughHit(kv::Kit& kit)
{
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < kv::kNumInsts; ++k)
            kit.hit(static_cast<kv::Inst>(k), 1.0f, 0.0f);
}

void BM_KitProcess(benchmark::State& state, void (*strike)(kv::Kit&))
{
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;
    ScopedFlushToZero ftz;
    kv::Kit kit;
    kit.prepare(kRate);
    kit.setParams(longDecays());
    std::vector<float> left(kBlock), right(kBlock);
    int blocks = 0;
    for (auto _ : state)
    {
        // Restrike every half second so the voices never run out.
        if (blocks++ % 94 == 0)
        {
            state.PauseTiming();
            strike(kit);
            state.ResumeTiming();
        }
        kit.process(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    // Shown with an SI prefix: "1.3u" is 1.3 microseconds of CPU per stereo output sample.
    state.counters["time_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_KitProcess, twelve_voices, &strikeTwelve)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_KitProcess, struck_through_hit, &strikeThroughHit)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

void setRates(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * kBlock;
    state.counters["time_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// (d): a prepared kit that nothing has struck, as a plug-in sits in an idle track.
void BM_KitIdle(benchmark::State& state)
{
    ScopedFlushToZero ftz;
    kv::Kit kit;
    kit.prepare(kRate);
    kit.setParams(longDecays());
    std::vector<float> left(kBlock), right(kBlock);
    for (auto _ : state)
    {
        kit.process(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    setRates(state);
}
BENCHMARK(BM_KitIdle)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// (e): every instrument struck once through Kit::hit, 10 s rendered untimed,
// then the next second timed. Each repetition starts again from the hits.
void BM_KitAfterHits(benchmark::State& state, float hatTune)
{
    ScopedFlushToZero ftz;
    kv::Kit kit;
    kit.prepare(kRate);
    auto p = longDecays();
    p.inst(kv::instIndex(kv::Inst::chat))[kv::kTune] = hatTune;
    p.inst(kv::instIndex(kv::Inst::ohat))[kv::kTune] = hatTune;
    kit.setParams(p);
    for (int k = 0; k < kv::kNumInsts; ++k) // the closed hat before the open one, which it would choke
        kit.hit(static_cast<kv::Inst>(k), 1.0f, 0.0f);
    std::vector<float> left(kBlock), right(kBlock);
    for (int i = 0; i < static_cast<int>(10.0 * kRate) / kBlock; ++i)
        kit.process(left.data(), right.data(), kBlock);
    const bool silentAt10s = kit.isSilent();
    for (auto _ : state)
    {
        kit.process(left.data(), right.data(), kBlock);
        benchmark::DoNotOptimize(left.data());
    }
    setRates(state);
    state.counters["silent_at_10s"] = silentAt10s ? 1.0 : 0.0;
}
// One second of audio per repetition.
BENCHMARK_CAPTURE(BM_KitAfterHits, default_tune, 0.0f)
    ->Unit(benchmark::kMicrosecond)->Iterations(188)->Repetitions(20)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_KitAfterHits, hats_tuned_up, 12.0f)
    ->Unit(benchmark::kMicrosecond)->Iterations(188)->Repetitions(20)->ReportAggregatesOnly(true);


} // namespace
