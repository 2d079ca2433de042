// Matching a recording: what one evaluation costs, and how close the search
// gets on two sets of targets, against baselines, judged by measures the
// search never sees.
//
//   BM_Distance, BM_Evaluation  one candidate's features + distance, and its
//                               render + features + distance, at 48 kHz
//   BM_MatchSelfMade/<inst>     targets from Generate, each rendered with its
//                               own noise seed; the search must find them
//   BM_MatchReal/<inst>         real one-shots (RealSet.h): the held-out half
//                               by default
//
// Each target is matched by the search ("match") and by the baselines:
//   factory  the nearest of the nine factory sounds (by the search's distance)
//   random   the best of as many uniformly random settings as the search evaluated
//   cmaes    the search without the learned guess: CMA-ES with restarts from the
//            factory sounds and the start kit's own (the search before the guess)
//   seeded   the search with the learned guess's proposals among its starting points
//   guess    the learned guess alone: the best of its proposals
//   half     (when asked for) the search with half the budget
// "match" is the search as Korvane runs it (kvmatch::Settings' defaults, or
// KORVANE_MATCH_GUESS); of cmaes and seeded, the one it equals is not run again.
//
// Self-made targets are judged by the search's distance against their floor:
//   ratio    median of distance / floor, where a target's floor is the
//            distance between two renders of its true settings with different
//            noise seeds plus kJustNoticeable (0.02: about 0.2 dB of level on
//            average, or two cents of a kick's pitch), since a sound without
//            noise has a floor of 0 that no search can be held to
//   within   share of targets within 1.1x (kick, tom) or 1.25x (the others)
// Real targets by the measures of MatchMeasures.h (MFCC distance, the
// multi-resolution STFT loss's spectral convergence and log magnitude, the
// log-spectral distance, the T30 and centroid errors): their medians per
// method, and the share of targets on which the match beats the nearest
// factory sound on at least three of the four counted measures.
//
// Budgets are evaluation counts, so that a run on a loaded machine measures
// the search and not the other programs: what KORVANE_MATCH_CORES idle cores
// do in 10 s (kick, tom) or 20 s (the others) at the CPU cost of one
// evaluation of the instrument's Default kit sound, measured at the start of
// the run (thread CPU time, printed), or given.
//
// Settable by environment variables (the defaults are the full run, which
// takes long):
//   KORVANE_MATCH_TARGETS=20      self-made targets per instrument
//   KORVANE_MATCH_REAL=0          real one-shots per instrument (0: all; fewer: spread evenly over the list)
//   KORVANE_MATCH_HALF=heldout    or "tuning": which half of the real set
//   KORVANE_MATCH_SECONDS_PITCHED=10, KORVANE_MATCH_SECONDS_OTHERS=20
//   KORVANE_MATCH_CORES=2         the idle cores those seconds stand for
//   KORVANE_MATCH_EVALS=0         a budget for every instrument instead (0: measured);
//   KORVANE_MATCH_EVALS_PITCHED, KORVANE_MATCH_EVALS_OTHERS: the same for kick
//                                 and tom, or for the others
//   KORVANE_MATCH_GUESS           1 or 0: the match with or without the learned guess
//                                 (default: as kvmatch::Settings has it)
//   KORVANE_MATCH_BASELINES=random,cmaes,seeded,guess   and/or half; "" for none
//   KORVANE_MATCH_THREADS=2       threads of each search (the result does not depend on it)
//   KORVANE_MATCH_SOUNDFONT=dir   the rendered soundfont one-shots (make realset)
//   KORVANE_MATCH_CSV=file        one line per target and method, appended (set, inst, target, method,
//                                 distance, floor, mfcc, sc, log mag, lsd, T30 %, centroid st, evals, cpu s)
//   KORVANE_MATCH_REPORT=file     also write the tables there

#include "MatchMeasures.h"
#include "RealSet.h"

#include "match/Distance.h"
#include "match/LearnedGuess.h"
#include "match/Match.h"

#include "jobs/Parallel.h"
#include "model/Generation.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

#include <benchmark/benchmark.h>

#include <time.h>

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
const char* kMethods[] = { "match", "factory", "random", "cmaes", "guess", "half", "seeded" };
constexpr int kNumMethods = 7;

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

std::string envString(const char* name, const char* fallback)
{
    const char* v = std::getenv(name);
    return v != nullptr ? v : fallback;
}

bool baseline(const char* name)
{
    const std::string list = "," + envString("KORVANE_MATCH_BASELINES", "random,cmaes,seeded,guess") + ",";
    return list.find(std::string(",") + name + ",") != std::string::npos;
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

double threadCpu()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// The CPU seconds of one evaluation of the instrument's Default kit sound at
// 48 kHz on one thread: the median of five rounds of eight.
double evaluationCost(kv::Inst inst)
{
    kvmatch::Target t;
    std::string error;
    kvmatch::prepareTarget(kvmatch::renderMono(defaultKit(), inst, kRate, 5), kRate, t, error);
    const auto features = kvmatch::analyseTarget(t);
    std::vector<double> rounds;
    for (int r = 0; r < 5; ++r)
    {
        const double start = threadCpu();
        for (int i = 0; i < 8; ++i)
        {
            const auto render = kvmatch::renderMono(defaultKit(), inst, kRate, 1, features.seconds + 0.1);
            benchmark::DoNotOptimize(kvmatch::distance(features, kvmatch::analyseLike(render, features)));
        }
        rounds.push_back((threadCpu() - start) / 8.0);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[2];
}

// The evaluation budget of an instrument (see the top of this file).
int budget(kv::Inst inst)
{
    static std::map<kv::Inst, int> budgets;
    if (budgets.count(inst) == 0)
    {
        int evals = envInt(pitched(inst) ? "KORVANE_MATCH_EVALS_PITCHED" : "KORVANE_MATCH_EVALS_OTHERS", envInt("KORVANE_MATCH_EVALS", 0));
        if (evals <= 0)
        {
            const double seconds = pitched(inst) ? envDouble("KORVANE_MATCH_SECONDS_PITCHED", 10.0) : envDouble("KORVANE_MATCH_SECONDS_OTHERS", 20.0);
            const double cost = evaluationCost(inst);
            evals = static_cast<int>(std::lround(envInt("KORVANE_MATCH_CORES", 2) * seconds / cost));
            std::fprintf(stderr, "bench_match: %s: one evaluation %.2f ms of CPU, budget %d evaluations\n", instId(inst), 1000.0 * cost, evals);
        }
        budgets[inst] = evals;
    }
    return budgets[inst];
}

kvmatch::Settings settingsFor(kv::Inst inst, std::uint64_t seed, bool guess, int evaluations)
{
    kvmatch::Settings s;
    s.inst = inst;
    s.start = defaultKit();
    s.seed = seed;
    s.threads = envInt("KORVANE_MATCH_THREADS", 2);
    s.maxEvaluations = evaluations;
    s.maxSeconds = 0.0;
    s.learnedGuess = guess;
    return s;
}

// The best of `count` uniformly random settings (drawn on this thread,
// rendered on every core).
std::vector<double> randomSearch(const kvmatch::Features& target, double rate, const kvmatch::Settings& s, int count,
                                 std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const size_t n = kvmatch::searchedSlots(s.inst).size();
    std::vector<std::vector<double>> points(static_cast<size_t>(std::max(count, 1)), std::vector<double>(n));
    for (auto& p : points)
        for (auto& x : p)
            x = u(rng);
    std::vector<float> d(points.size(), std::numeric_limits<float>::max());
    kvjobs::runJobs(static_cast<int>(points.size()), [&](int i) {
        const auto params = kvmatch::applyPositions(s.start, s.inst, points[static_cast<size_t>(i)]);
        const auto mono = kvmatch::renderMono(params, s.inst, rate, kvmatch::kSearchNoiseSeed, target.seconds + 0.1);
        d[static_cast<size_t>(i)] = kvmatch::distance(target, kvmatch::analyseLike(mono, target));
        return true;
    }, s.threads);
    return points[static_cast<size_t>(std::min_element(d.begin(), d.end()) - d.begin())];
}

double median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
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

// What one method made of one target.
struct Outcome
{
    bool present = false;
    float distance = 0.0f;        // the search's distance
    kvbench::Measures measures;   // real targets
    double cents = std::nan(""), decay = std::nan(""); // self-made: body pitch and decay time error (kvmatch's measures)
};

struct TargetResult
{
    std::string name;
    float floor = -1.0f; // self-made only
    Outcome method[kNumMethods];
    int evaluations = 0;
    double cpu = 0.0;
};

std::vector<std::string>& reportLines()
{
    static std::vector<std::string> lines;
    return lines;
}

void csvLine(const std::string& set, kv::Inst inst, const TargetResult& r)
{
    const char* path = std::getenv("KORVANE_MATCH_CSV");
    if (path == nullptr)
        return;
    std::ofstream out(path, std::ios::app);
    for (int m = 0; m < kNumMethods; ++m)
    {
        const auto& o = r.method[m];
        if (!o.present)
            continue;
        out << set << ',' << instId(inst) << ",\"" << r.name << "\"," << kMethods[m] << ',' << o.distance << ',' << r.floor << ','
            << o.measures.mfcc << ',' << o.measures.sc << ',' << o.measures.logMag << ',' << o.measures.lsd << ',' << o.measures.decay
            << ',' << o.measures.centroid << ',' << r.evaluations << ',' << r.cpu << '\n';
    }
}

// One target: the search, the baselines, and what each made.
TargetResult run(const kvmatch::Target& target, kv::Inst inst, std::uint64_t seed, bool real)
{
    TargetResult out;
    const bool withGuess = envInt("KORVANE_MATCH_GUESS", kvmatch::Settings {}.learnedGuess ? 1 : 0) != 0;
    const int evals = budget(inst);
    const auto features = kvmatch::analyseTarget(target);
    const double rate = target.sampleRate;
    const auto s = settingsFor(inst, seed, withGuess, evals);
    const auto start = s.start;

    std::vector<kv::KitParams> params(kNumMethods);
    const auto r = kvmatch::match(target, s);
    out.evaluations = r.evaluations;
    out.cpu = r.cpuSeconds;
    params[0] = r.params;
    out.method[0] = { true, r.distance, {} };
    params[1] = kvmatch::applyPositions(start, inst, kvmatch::positionsOf(kv::presetParams(kv::kitPresets()[static_cast<size_t>(std::max(r.factoryKit, 0))]), inst));
    out.method[1] = { true, r.factoryDistance, {} };
    if (baseline("random"))
    {
        params[2] = kvmatch::applyPositions(start, inst, randomSearch(features, rate, s, r.evaluations, seed + 7));
        out.method[2].present = true;
    }
    if (baseline("cmaes"))
    {
        if (withGuess)
        {
            const auto c = kvmatch::match(target, settingsFor(inst, seed, false, evals));
            params[3] = c.params;
        }
        else
            params[3] = r.params;
        out.method[3].present = true;
    }
    if (baseline("seeded"))
    {
        if (!withGuess)
        {
            const auto c = kvmatch::match(target, settingsFor(inst, seed, true, evals));
            params[6] = c.params;
        }
        else
            params[6] = r.params;
        out.method[6].present = true;
    }
    if (baseline("guess"))
    {
        float best = std::numeric_limits<float>::max();
        for (const auto& p : kvmatch::learnedGuesses(target, inst))
        {
            const auto candidate = kvmatch::applyPositions(start, inst, p);
            const float d = kvmatch::distance(features, kvmatch::analyseLike(kvmatch::renderMono(candidate, inst, rate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1), features));
            if (d < best)
            {
                best = d;
                params[4] = candidate;
                out.method[4].present = true;
            }
        }
    }
    if (baseline("half"))
    {
        params[5] = kvmatch::match(target, settingsFor(inst, seed, withGuess, std::max(evals / 2, 1))).params;
        out.method[5].present = true;
    }

    for (int m = 0; m < kNumMethods; ++m)
    {
        auto& o = out.method[m];
        if (!o.present)
            continue;
        const auto render = kvmatch::renderMono(params[static_cast<size_t>(m)], inst, rate, kvmatch::kSearchNoiseSeed, features.seconds + 0.5);
        if (m >= 2)
            o.distance = kvmatch::distance(features, kvmatch::analyseLike(render, features));
        if (real)
            o.measures = kvbench::measure(target.samples, render, rate);
        else
        {
            if (pitched(inst))
            {
                const double pa = kvmatch::bodyPitch(target.samples, rate), pb = kvmatch::bodyPitch(render, rate);
                if (pa > 0.0 && pb > 0.0)
                    o.cents = std::fabs(1200.0 * std::log2(pb / pa));
            }
            const double ta = kvmatch::decayTime(target.samples, rate), tb = kvmatch::decayTime(render, rate);
            if (ta > 0.0)
                o.decay = 100.0 * std::fabs(tb - ta) / ta;
        }
    }
    return out;
}

std::string fmt(double v, const char* format = "%.3f")
{
    if (std::isnan(v))
        return "";
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

std::string percent(double v)
{
    return std::isnan(v) ? "" : fmt(100.0 * v, "%.0f %%");
}

// ---- the tables ---------------------------------------------------------------

void publishSelfMade(benchmark::State& state, kv::Inst inst, const std::vector<TargetResult>& results)
{
    const double limit = pitched(inst) ? 1.1 : 1.25;
    std::ostringstream row;
    row << "| " << instId(inst) << " | " << results.size() << " | " << budget(inst);
    std::vector<double> evals, cpu;
    for (const auto& r : results)
    {
        evals.push_back(r.evaluations);
        cpu.push_back(r.cpu);
    }
    for (int m = 0; m < kNumMethods; ++m)
    {
        std::vector<double> ratio, cents, decay;
        std::vector<bool> within;
        for (const auto& r : results)
            if (r.method[m].present)
            {
                const double f = r.floor + kJustNoticeable;
                ratio.push_back(r.method[m].distance / f);
                within.push_back(r.method[m].distance <= limit * f);
                cents.push_back(r.method[m].cents);
                decay.push_back(r.method[m].decay);
            }
        row << " | " << (ratio.empty() ? "" : fmt(median(ratio), "%.2f") + " / " + percent(share(within)));
        if (m == 0)
        {
            row << " (" << (pitched(inst) ? "95" : "90") << " %) | " << fmt(median(cents), "%.1f") << " | " << fmt(median(decay), "%.1f");
            state.counters["ratio"] = median(ratio);
            state.counters["within"] = share(within);
        }
        state.counters[std::string(kMethods[m]) + "_ratio"] = median(ratio);
    }
    row << " | " << fmt(median(evals), "%.0f") << " | " << fmt(median(cpu), "%.1f") << " |";
    reportLines().push_back("S" + row.str());
}

void publishReal(benchmark::State& state, kv::Inst inst, const std::vector<TargetResult>& results, const std::string& half)
{
    // Per method: the medians of every measure.
    double medians[kNumMethods][7];
    for (int m = 0; m < kNumMethods; ++m)
    {
        std::vector<double> v[7];
        for (const auto& r : results)
            if (r.method[m].present)
            {
                const auto& x = r.method[m].measures;
                v[0].push_back(x.mfcc);
                v[1].push_back(x.sc);
                v[2].push_back(x.logMag);
                v[3].push_back(x.lsd);
                v[4].push_back(x.decay);
                v[5].push_back(x.centroid);
                v[6].push_back(r.method[m].distance);
            }
        for (int i = 0; i < 7; ++i)
            medians[m][i] = median(v[i]);
        if (v[0].empty())
            continue;
        std::ostringstream row;
        row << "| " << half << " | " << instId(inst) << " | " << kMethods[m] << " | " << v[0].size();
        for (int i = 0; i < 7; ++i)
            row << " | " << fmt(medians[m][i], i == 4 ? "%.0f" : i == 5 ? "%.1f" : "%.3f");
        row << " |";
        reportLines().push_back("R" + row.str());
    }
    // How often the match beats the nearest factory sound on at least three
    // of the four counted measures; and on which medians it beats the others.
    std::vector<bool> beats;
    for (const auto& r : results)
    {
        int wins = 0;
        for (int i = 0; i < kvbench::Measures::kCounted; ++i)
            wins += r.method[0].measures.counted(i) < r.method[1].measures.counted(i) ? 1 : 0;
        beats.push_back(wins >= 3);
    }
    const auto medianWins = [&](int other) -> std::string {
        if (std::isnan(medians[other][0]))
            return "";
        int wins = 0;
        for (int i = 0; i < 6; ++i)
            wins += medians[0][i] < medians[other][i] ? 1 : 0;
        return std::to_string(wins) + " / 6";
    };
    std::vector<double> evals, cpu;
    for (const auto& r : results)
    {
        evals.push_back(r.evaluations);
        cpu.push_back(r.cpu);
    }
    std::ostringstream row;
    row << "| " << half << " | " << instId(inst) << " | " << results.size() << " | " << percent(share(beats)) << " | " << medianWins(2) << " | "
        << medianWins(3) << " | " << medianWins(4) << " | " << medianWins(5) << " | " << medianWins(6) << " | " << budget(inst) << " | " << fmt(median(evals), "%.0f")
        << " | " << fmt(median(cpu), "%.1f") << " |";
    reportLines().push_back("B" + row.str());
    state.counters["targets"] = static_cast<double>(results.size());
    state.counters["beats_factory"] = share(beats);
    state.counters["mfcc"] = medians[0][0];
    state.counters["factory_mfcc"] = medians[1][0];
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

// The learned guess: features of the target and the network's proposals
// (without evaluating them).
void BM_LearnedGuess(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    kvmatch::Target t;
    std::string error;
    kvmatch::prepareTarget(kvmatch::renderMono(defaultKit(), inst, kRate, 5), kRate, t, error);
    for (auto _ : state)
        benchmark::DoNotOptimize(kvmatch::learnedGuesses(t, inst));
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_LearnedGuess)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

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
        std::vector<TargetResult> results;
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
            if (!kvmatch::prepareTarget(kvmatch::renderMono(truth, inst, kRate, kTargetNoiseSeed + static_cast<unsigned>(i)), kRate, target, error))
                continue;
            const auto features = kvmatch::analyseTarget(target);
            auto r = run(target, inst, 100 + static_cast<std::uint64_t>(i), false);
            r.name = "generate " + std::to_string(i);
            r.floor = kvmatch::distance(features, kvmatch::analyseLike(kvmatch::renderMono(truth, inst, kRate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1), features));
            csvLine("self-made", inst, r);
            results.push_back(std::move(r));
        }
        publishSelfMade(state, inst, results);
    }
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_MatchSelfMade)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

void BM_MatchReal(benchmark::State& state)
{
    const auto inst = static_cast<kv::Inst>(state.range(0));
    const std::string half = envString("KORVANE_MATCH_HALF", "heldout");
    const bool heldOut = half != "tuning";
    const int wanted = envInt("KORVANE_MATCH_REAL", 0);
    std::vector<kvbench::RealTarget> all, targets;
    for (auto& t : kvbench::realSet(kDrumkits, envString("KORVANE_MATCH_SOUNDFONT", KORVANE_REALSET_DIR)))
        if (t.inst == inst && t.heldOut == heldOut)
            all.push_back(t);
    // Fewer than all: spread evenly over the list, so that every kit and the
    // soundfont's one-shots have their share.
    const size_t n = wanted > 0 ? std::min(all.size(), static_cast<size_t>(wanted)) : all.size();
    for (size_t i = 0; i < n; ++i)
        targets.push_back(all[i * all.size() / n]);
    for (auto _ : state)
    {
        std::vector<TargetResult> results;
        for (size_t i = 0; i < targets.size(); ++i)
        {
            kvmatch::Target target;
            std::string error;
            if (!kvmatch::readTarget(targets[i].path, target, error))
            {
                std::fprintf(stderr, "bench_match: %s %s\n", targets[i].path.c_str(), error.c_str());
                continue;
            }
            auto r = run(target, inst, 300 + i, true);
            r.name = targets[i].kit + ": " + targets[i].name;
            csvLine(half, inst, r);
            results.push_back(std::move(r));
        }
        publishReal(state, inst, results, heldOut ? "held-out" : "tuning");
    }
    state.SetLabel(instId(inst));
}
BENCHMARK(BM_MatchReal)->DenseRange(0, 5)->Iterations(1)->Unit(benchmark::kSecond);

// Lists the real set with its split and counts, and exits (KORVANE_MATCH_LIST=1).
void listRealSet()
{
    const auto all = kvbench::realSet(kDrumkits, envString("KORVANE_MATCH_SOUNDFONT", KORVANE_REALSET_DIR));
    int counts[kv::kNumInsts][3] = {};
    for (const auto& t : all)
    {
        std::printf("%s\t%s\t%s\t%s\t%s\n", instId(t.inst), t.heldOut ? "held-out" : "tuning", t.kit.c_str(), t.name.c_str(), t.path.c_str());
        ++counts[kv::instIndex(t.inst)][t.heldOut ? (t.kit == "soundfont" ? 2 : 1) : 0];
    }
    std::printf("\n| inst | tuning | held-out (Hydrogen + soundfont) |\n|---|---|---|\n");
    for (int k = 0; k < kv::kNumInsts; ++k)
        std::printf("| %s | %d | %d (%d + %d) |\n", instId(static_cast<kv::Inst>(k)), counts[k][0], counts[k][1] + counts[k][2], counts[k][1], counts[k][2]);
}

std::string tables()
{
    std::ostringstream o;
    const auto section = [&](char kind, const char* header) {
        bool any = false;
        for (const auto& l : reportLines())
            if (l[0] == kind)
            {
                if (!any)
                    o << "\n" << header;
                any = true;
                o << l.substr(1) << "\n";
            }
    };
    section('S', "self-made: median distance / floor and share within the floor (1.1x kick and tom, 1.25x the others) per method;\n"
                 "cents and decay % of the match (kvmatch::bodyPitch, kvmatch::decayTime); evals and cpu s per target (medians)\n\n"
                 "| inst | targets | budget | match (goal) | cents | decay % | factory | random | cmaes | guess | half | seeded | evals | cpu s |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    section('R', "real: medians per method (lower is closer): MFCC distance, STFT spectral convergence and log magnitude,\n"
                 "log-spectral distance (dB), T30 error (%), centroid error (semitones), and the search's own distance\n\n"
                 "| half | inst | method | targets | mfcc | sc | log mag | lsd | T30 % | centroid st | distance |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|\n");
    section('B', "real: share of targets where the match beats the nearest factory sound on >= 3 of MFCC, STFT loss, LSD, T30\n"
                 "(goal 80 %); medians of the six measures on which the match is lower than each baseline's\n\n"
                 "| half | inst | targets | beats factory | < random | < cmaes | < guess | < half | < seeded | budget | evals | cpu s |\n"
                 "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    return o.str();
}

} // namespace

int main(int argc, char** argv)
{
    if (envInt("KORVANE_MATCH_LIST", 0) != 0)
    {
        listRealSet();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!reportLines().empty())
    {
        const std::string t = tables();
        std::printf("%s", t.c_str());
        if (const char* path = std::getenv("KORVANE_MATCH_REPORT"))
            std::ofstream(path) << t;
    }
    return 0;
}
