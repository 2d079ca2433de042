// Matching a recording: what one evaluation costs, and how close the search
// gets on two sets of targets, against two baselines.
//
//   BM_Distance, BM_Evaluation  one candidate's features + distance, and its
//                               render + features + distance, at 48 kHz
//   BM_MatchSelfMade/<inst>     targets from Generate, each rendered with its
//                               own noise seed; the search must find them
//   BM_MatchReal/<inst>         one-shots from Debian's hydrogen-drumkits
//
// The figures are counters (and a table printed at the end):
//   ratio    median of distance / floor, where a target's floor is the
//            distance between two renders of its true settings with different
//            noise seeds plus kJustNoticeable (0.02: about 0.2 dB of level on
//            average, or two cents of a kick's pitch), since a sound without
//            noise has a floor of 0 that no search can be held to
//   within   share of targets within 1.1x (kick, tom) or 1.25x (the others)
//   cents    median |pitch error| of the body (kick, tom)
//   decay%   median |decay time error|
//   evals, s, cpu   per target
// and the same for the nearest factory sound and a random search with the
// same number of evaluations. For the real set, "beats factory" and "beats
// random" are the shares of targets where the search came closer.
//
// Settable by environment variables (the defaults are the full run, which
// takes long):
//   KORVANE_MATCH_TARGETS=20      self-made targets per instrument
//   KORVANE_MATCH_REAL=0          real one-shots per instrument (0: all listed)
//   KORVANE_MATCH_SECONDS_PITCHED=10, KORVANE_MATCH_SECONDS_OTHERS=20
//   KORVANE_MATCH_EVALS=0         an evaluation budget instead of the time (0: time);
//   KORVANE_MATCH_EVALS_PITCHED, KORVANE_MATCH_EVALS_OTHERS: the same for kick
//                                 and tom, or for the others
//   KORVANE_MATCH_THREADS=2       threads of each search
//   KORVANE_MATCH_REPORT=file     also write the table there

#include "match/Distance.h"
#include "match/Match.h"

#include "jobs/Parallel.h"
#include "model/Generation.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr float kJustNoticeable = 0.02f;
constexpr std::int64_t kTargetSeedBase = 20261213; // Generate's seeds for the targets; the search never sees them
constexpr unsigned kTargetNoiseSeed = 1000;        // + index: never the search's noise seed
const char* kDrumkits = "/usr/share/hydrogen/data/drumkits/";

int envInt(const char* name, int fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

double envDouble(const char* name, double fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::atof(v) : fallback;
}

bool pitched(kv::Inst inst)
{
    return inst == kv::Inst::kick || inst == kv::Inst::tom;
}

const char* instId(kv::Inst inst)
{
    return kv::kitDefs()[static_cast<size_t>(kv::instIndex(inst))].id;
}

kv::KitParams defaultKit()
{
    return kv::presetParams(kv::kitPresets()[0]);
}

kvmatch::Settings settingsFor(kv::Inst inst, std::uint64_t seed)
{
    kvmatch::Settings s;
    s.inst = inst;
    s.start = defaultKit();
    s.seed = seed;
    s.threads = envInt("KORVANE_MATCH_THREADS", 2);
    s.maxEvaluations = envInt(pitched(inst) ? "KORVANE_MATCH_EVALS_PITCHED" : "KORVANE_MATCH_EVALS_OTHERS",
                              envInt("KORVANE_MATCH_EVALS", 0));
    s.maxSeconds = s.maxEvaluations > 0 ? 0.0
                   : pitched(inst)      ? envDouble("KORVANE_MATCH_SECONDS_PITCHED", 10.0)
                                        : envDouble("KORVANE_MATCH_SECONDS_OTHERS", 20.0);
    return s;
}

// The best of `count` uniformly random settings (drawn on this thread, rendered
// on every core).
float randomSearch(const kvmatch::Features& target, const kvmatch::Settings& s, int count, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const size_t n = kvmatch::searchedSlots(s.inst).size();
    std::vector<std::vector<double>> points(static_cast<size_t>(count), std::vector<double>(n));
    for (auto& p : points)
        for (auto& x : p)
            x = u(rng);
    std::vector<float> d(static_cast<size_t>(count), std::numeric_limits<float>::max());
    kvjobs::runJobs(count, [&](int i) {
        const auto params = kvmatch::applyPositions(s.start, s.inst, points[static_cast<size_t>(i)]);
        const auto mono = kvmatch::renderMono(params, s.inst, kRate, kvmatch::kSearchNoiseSeed, target.seconds + 0.1);
        d[static_cast<size_t>(i)] = kvmatch::distance(target, kvmatch::analyseLike(mono, target));
        return true;
    }, s.threads);
    return *std::min_element(d.begin(), d.end());
}

double median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 == 1 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

double share(const std::vector<bool>& v)
{
    if (v.empty())
        return std::nan("");
    return static_cast<double>(std::count(v.begin(), v.end(), true)) / static_cast<double>(v.size());
}

struct Row
{
    std::string set, inst;
    int targets = 0;
    double ratio = 0, within = 0, cents = 0, decay = 0, evals = 0, seconds = 0, cpu = 0;
    double factoryRatio = 0, factoryWithin = 0, factoryCents = 0, factoryDecay = 0;
    double randomRatio = 0, randomWithin = 0;
    double beatsFactory = 0, beatsRandom = 0;
    double distance = 0, factoryDistance = 0, randomDistance = 0;
};
std::vector<Row>& rows()
{
    static std::vector<Row> r;
    return r;
}

struct Collected
{
    std::vector<double> ratio, cents, decay, evals, seconds, cpu, factoryRatio, factoryCents, factoryDecay,
        randomRatio, distance, factoryDistance, randomDistance;
    std::vector<bool> within, factoryWithin, randomWithin, beatsFactory, beatsRandom;
};

double centsApart(const std::vector<float>& a, const std::vector<float>& b, double rate)
{
    const double pa = kvmatch::bodyPitch(a, rate), pb = kvmatch::bodyPitch(b, rate);
    return pa > 0.0 && pb > 0.0 ? std::fabs(1200.0 * std::log2(pb / pa)) : std::nan("");
}

double decayApart(const std::vector<float>& target, const std::vector<float>& b, double rate)
{
    const double ta = kvmatch::decayTime(target, rate), tb = kvmatch::decayTime(b, rate);
    return ta > 0.0 ? 100.0 * std::fabs(tb - ta) / ta : std::nan("");
}

// One target: the search, both baselines, the errors.
void measure(const kvmatch::Target& target, kv::Inst inst, float floor, std::uint64_t seed, Collected& c)
{
    const auto s = settingsFor(inst, seed);
    const auto features = kvmatch::analyseTarget(target);
    const auto r = kvmatch::match(target, s);
    const float rnd = randomSearch(features, s, r.evaluations, seed + 7);
    const double limit = pitched(inst) ? 1.1 : 1.25;
    const double rate = target.sampleRate;

    const auto found = kvmatch::renderMono(r.params, inst, rate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1);
    const auto factory = kvmatch::renderMono(
        kvmatch::applyPositions(s.start, inst, kvmatch::positionsOf(kv::presetParams(kv::kitPresets()[static_cast<size_t>(std::max(r.factoryKit, 0))]), inst)),
        inst, rate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1);

    c.distance.push_back(r.distance);
    c.factoryDistance.push_back(r.factoryDistance);
    c.randomDistance.push_back(rnd);
    if (floor >= 0.0f)
    {
        const double f = floor + kJustNoticeable;
        c.ratio.push_back(r.distance / f);
        c.factoryRatio.push_back(r.factoryDistance / f);
        c.randomRatio.push_back(rnd / f);
        c.within.push_back(r.distance <= limit * f);
        c.factoryWithin.push_back(r.factoryDistance <= limit * f);
        c.randomWithin.push_back(rnd <= limit * f);
    }
    c.beatsFactory.push_back(r.distance < r.factoryDistance);
    c.beatsRandom.push_back(r.distance < rnd);
    if (pitched(inst))
    {
        const double cents = centsApart(target.samples, found, rate), fc = centsApart(target.samples, factory, rate);
        if (!std::isnan(cents))
            c.cents.push_back(cents);
        if (!std::isnan(fc))
            c.factoryCents.push_back(fc);
    }
    const double de = decayApart(target.samples, found, rate), fd = decayApart(target.samples, factory, rate);
    if (!std::isnan(de))
        c.decay.push_back(de);
    if (!std::isnan(fd))
        c.factoryDecay.push_back(fd);
    c.evals.push_back(r.evaluations);
    c.seconds.push_back(r.seconds);
    c.cpu.push_back(r.cpuSeconds);
}

void publish(benchmark::State& state, const std::string& set, kv::Inst inst, const Collected& c)
{
    Row row;
    row.set = set;
    row.inst = instId(inst);
    row.targets = static_cast<int>(c.evals.size());
    row.ratio = median(c.ratio);
    row.within = share(c.within);
    row.cents = median(c.cents);
    row.decay = median(c.decay);
    row.evals = median(c.evals);
    row.seconds = median(c.seconds);
    row.cpu = median(c.cpu);
    row.factoryRatio = median(c.factoryRatio);
    row.factoryWithin = share(c.factoryWithin);
    row.factoryCents = median(c.factoryCents);
    row.factoryDecay = median(c.factoryDecay);
    row.randomRatio = median(c.randomRatio);
    row.randomWithin = share(c.randomWithin);
    row.beatsFactory = share(c.beatsFactory);
    row.beatsRandom = share(c.beatsRandom);
    row.distance = median(c.distance);
    row.factoryDistance = median(c.factoryDistance);
    row.randomDistance = median(c.randomDistance);
    rows().push_back(row);

    state.counters["targets"] = row.targets;
    state.counters["distance"] = row.distance;
    state.counters["factory_distance"] = row.factoryDistance;
    state.counters["random_distance"] = row.randomDistance;
    if (set == "self-made")
    {
        state.counters["ratio"] = row.ratio;
        state.counters["within"] = row.within;
        state.counters["factory_ratio"] = row.factoryRatio;
        state.counters["random_ratio"] = row.randomRatio;
        state.counters["random_within"] = row.randomWithin;
    }
    state.counters["beats_factory"] = row.beatsFactory;
    state.counters["beats_random"] = row.beatsRandom;
    if (pitched(inst))
        state.counters["cents"] = row.cents;
    state.counters["decay_pct"] = row.decay;
    state.counters["evals"] = row.evals;
    state.counters["seconds"] = row.seconds;
    state.counters["cpu"] = row.cpu;
}

// ---- what one evaluation costs ------------------------------------------------

void BM_Distance(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    kvmatch::Target t;
    std::string error;
    kvmatch::prepareTarget(kvmatch::renderMono(defaultKit(), inst, kRate, 5), kRate, t, error);
    const auto features = kvmatch::analyseTarget(t);
    const auto render = kvmatch::renderMono(defaultKit(), inst, kRate, 1, features.seconds + 0.1);
    for (auto _ : state)
        benchmark::DoNotOptimize(kvmatch::distance(features, kvmatch::analyseLike(render, features)));
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_Distance)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

void BM_Evaluation(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    kvmatch::Target t;
    std::string error;
    kvmatch::prepareTarget(kvmatch::renderMono(defaultKit(), inst, kRate, 5), kRate, t, error);
    const auto features = kvmatch::analyseTarget(t);
    for (auto _ : state)
    {
        const auto render = kvmatch::renderMono(defaultKit(), inst, kRate, 1, features.seconds + 0.1);
        benchmark::DoNotOptimize(kvmatch::distance(features, kvmatch::analyseLike(render, features)));
    }
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_Evaluation)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// ---- the figures ------------------------------------------------------------

void BM_MatchSelfMade(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    const int k = kv::instIndex(inst);
    const int count = envInt("KORVANE_MATCH_TARGETS", 20);
    const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
    const auto start = defaultKit();
    for (auto _ : state)
    {
        Collected c;
        for (int i = 0; i < count; ++i)
        {
            // Generate's new sound over the default kit. The room send stays
            // the kit's, as the search keeps it.
            kv::gen::Values current;
            for (size_t j = 0; j < defs.size(); ++j)
                current.push_back(kv::toNormalised(defs[j], start.inst(k)[j]));
            const auto values = kv::gen::generate(inst, current, kv::gen::candidateSeed(kTargetSeedBase + k, i));
            auto truth = start;
            for (int slot : kvmatch::searchedSlots(inst))
                truth.inst(k)[slot] = kv::fromNormalised(defs[static_cast<size_t>(slot)], values[static_cast<size_t>(slot)]);

            kvmatch::Target target;
            std::string error;
            if (!kvmatch::prepareTarget(kvmatch::renderMono(truth, inst, kRate, kTargetNoiseSeed + static_cast<unsigned>(i)),
                                        kRate, target, error))
                continue;
            const auto features = kvmatch::analyseTarget(target);
            const float floor = kvmatch::distance(
                features, kvmatch::analyseLike(kvmatch::renderMono(truth, inst, kRate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1), features));
            measure(target, inst, floor, 100 + static_cast<std::uint64_t>(i), c);
        }
        publish(state, "self-made", inst, c);
    }
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_MatchSelfMade)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

// One-shots from hydrogen-drumkits, acoustic and electronic kits alike.
const std::map<kv::Inst, std::vector<const char*>>& realTargets()
{
    static const std::map<kv::Inst, std::vector<const char*>> files = {
        { kv::Inst::kick, { "ColomboAcousticDrumkit/bassdrum-4mics-br-stereo-normal3.flac", "ElectricEmpireKit/EE_Kick_Hard_1.flac",
                            "ElectricEmpireKit/EE_Kick_Low_1.flac", "HardElectro1/PowR_BD_1.flac", "Millo-Drums_v.1/bd1.flac",
                            "Millo_MultiLayered2/bd_03.flac", "TR808EmulationKit/808_Kick_Long.flac", "VariBreaks/VP Kick 1.flac" } },
        { kv::Inst::snare, { "ColomboAcousticDrumkit/snare-opaque-normal-mic-normal_shot2.flac", "ElectricEmpireKit/EE_Snare_1.flac",
                             "HardElectro1/PowR_SN_1.flac", "Millo-Drums_v.1/snare1.flac", "Millo_MultiLayered3/sd_03.flac",
                             "TR808EmulationKit/808_Snare_1.flac", "VariBreaks/VP Snare 1.flac" } },
        { kv::Inst::clap, { "ElectricEmpireKit/EE_Clap.flac", "HardElectro1/Clap_1.flac", "HardElectro1/Amp_Clap_1.flac",
                            "Millo-Drums_v.1/clap_Dry_c.flac", "Millo_MultiLayered2/clap_02.flac", "TR808EmulationKit/808_Clap.flac" } },
        { kv::Inst::tom, { "ColomboAcousticDrumkit/tom-hi-1.flac", "ColomboAcousticDrumkit/tom-low-1.flac", "Millo-Drums_v.1/tom1_1.flac",
                           "Millo_MultiLayered3/t1_02.flac", "Millo_MultiLayered3/ft_02.flac", "TR808EmulationKit/808_Tom_Low.flac",
                           "TR808EmulationKit/808_Tom_Mid.flac", "VariBreaks/VP Tom Hi.flac" } },
        { kv::Inst::chat, { "ColomboAcousticDrumkit/hihat-closed-1.flac", "ElectricEmpireKit/EE_Hat_Cl_Bs.flac", "HardElectro1/CHH_1.flac",
                            "Millo-Drums_v.1/closehihat3.flac", "Millo_MultiLayered2/hhclosed_02.flac", "TR808EmulationKit/808_Hat_Closed.flac",
                            "VariBreaks/VP Hat 1 Cl.flac" } },
        { kv::Inst::ohat, { "ColomboAcousticDrumkit/hihat-open-1.flac", "ElectricEmpireKit/EE_Hat_Op_Dirty.flac",
                            "HardElectro1/Hard_Hse_OHH_1.flac", "Millo-Drums_v.1/openhat2.flac", "Millo_MultiLayered2/hhopen_02.flac",
                            "TR808EmulationKit/808_Hat_Open.flac", "VariBreaks/VP Hat 1 Op.flac" } },
    };
    return files;
}

void BM_MatchReal(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    const auto& files = realTargets().at(inst);
    const int wanted = envInt("KORVANE_MATCH_REAL", 0);
    const size_t count = wanted > 0 ? std::min(files.size(), static_cast<size_t>(wanted)) : files.size();
    for (auto _ : state)
    {
        Collected c;
        for (size_t i = 0; i < count; ++i)
        {
            kvmatch::Target target;
            std::string error;
            const std::string path = std::string(kDrumkits) + files[i];
            if (!kvmatch::readTarget(path, target, error))
            {
                std::fprintf(stderr, "bench_match: %s %s (is hydrogen-drumkits installed?)\n", path.c_str(), error.c_str());
                continue;
            }
            measure(target, inst, -1.0f, 300 + i, c);
        }
        publish(state, "real", inst, c);
    }
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_MatchReal)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

std::string table()
{
    std::ostringstream o;
    char buf[512];
    o << "| set | inst | targets | ratio | within | cents | decay % | evals | s | cpu s | factory ratio | factory within | factory cents | factory decay % | random ratio | random within | beats factory | beats random |\n";
    o << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const auto& r : rows())
    {
        std::snprintf(buf, sizeof buf,
                      "| %s | %s | %d | %.2f | %.0f%% | %.1f | %.1f | %.0f | %.1f | %.1f | %.2f | %.0f%% | %.1f | %.1f | %.2f | %.0f%% | %.0f%% | %.0f%% |\n",
                      r.set.c_str(), r.inst.c_str(), r.targets, r.ratio, 100.0 * r.within, r.cents, r.decay, r.evals,
                      r.seconds, r.cpu, r.factoryRatio, 100.0 * r.factoryWithin, r.factoryCents, r.factoryDecay,
                      r.randomRatio, 100.0 * r.randomWithin, 100.0 * r.beatsFactory, 100.0 * r.beatsRandom);
        o << buf;
    }
    o << "\nmedian distances (search / nearest factory / random):\n";
    for (const auto& r : rows())
    {
        std::snprintf(buf, sizeof buf, "  %s %s: %.3f / %.3f / %.3f\n", r.set.c_str(), r.inst.c_str(), r.distance,
                      r.factoryDistance, r.randomDistance);
        o << buf;
    }
    return o.str();
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!rows().empty())
    {
        const std::string t = table();
        std::printf("\n%s", t.c_str());
        if (const char* path = std::getenv("KORVANE_MATCH_REPORT"))
            std::ofstream(path) << t;
    }
    return 0;
}
