// The sampler export as a producer runs it: the "909" kit as an SFZ
// instrument of 8 velocity layers x 8 round robins (11 sounds, 704 samples),
// written into a temporary folder on the build machine's disk. Normalised
// (one factor for the whole kit, the default) and as rendered.
//
// Counters, each over the export call alone (the folder is removed between
// iterations, outside the measurement):
//   renders_per_s  samples rendered and written per second of wall time;
//   cores          CPU time of every thread (user + system) over wall time:
//                  how many cores the export keeps busy;
//   kernel_share   system time over CPU time: the share the kernel takes
//                  (file writes, flushes, renames, page faults).

#include "export/SamplerExport.h"
#include "model/Presets.h"

#include <juce_core/juce_core.h>

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

namespace
{

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

struct CpuTimes
{
    double user = 0.0;
    double system = 0.0;

    static CpuTimes now()
    {
        rusage u {};
        getrusage(RUSAGE_SELF, &u); // every thread of the process
        return { seconds(u.ru_utime), seconds(u.ru_stime) };
    }
};

void BM_SamplerExport(benchmark::State& state)
{
    const kv::KitParams snapshot = kv::presetParams(kv::kitPresets()[2]); // "909"
    kvexport::InstrumentOptions options;
    options.layers = 8;
    options.roundRobins = 8;
    options.normalize = state.range(0) != 0;
    const juce::File parent = juce::File::getSpecialLocation(juce::File::tempDirectory)
                                  .getChildFile("korvane-bench-export-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    parent.createDirectory();

    double wall = 0.0, user = 0.0, system = 0.0;
    int samples = 0;
    for (auto _ : state)
    {
        const CpuTimes before = CpuTimes::now();
        const auto start = std::chrono::steady_clock::now();
        const auto result = kvexport::exportInstrument(snapshot, "909", kvexport::Format::sfz, options, parent, "bench");
        const auto end = std::chrono::steady_clock::now();
        const CpuTimes after = CpuTimes::now();
        if (!result.ok())
        {
            state.SkipWithError(result.error.toRawUTF8());
            break;
        }
        const double took = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(took);
        wall += took;
        user += after.user - before.user;
        system += after.system - before.system;
        samples += 11 * options.layers * options.roundRobins;
        state.PauseTiming();
        result.folder.deleteRecursively();
        state.ResumeTiming();
    }
    parent.deleteRecursively();

    if (wall > 0.0 && user + system > 0.0)
    {
        state.counters["renders_per_s"] = samples / wall;
        state.counters["cores"] = (user + system) / wall;
        state.counters["kernel_share"] = system / (user + system);
    }
    state.SetLabel(options.normalize ? "909 SFZ 8x8, normalised" : "909 SFZ 8x8, as rendered");
}
BENCHMARK(BM_SamplerExport)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
