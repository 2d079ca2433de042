// The search: candidates in normalised positions, rendered and compared on
// every core, CMA-ES with restarts on the searching thread.

#include "Match.h"

#include "Cmaes.h"
#include "Distance.h"
#include "LearnedGuess.h"

#include "jobs/Parallel.h"
#include "model/ParamRange.h"
#include "model/Presets.h"
#include "render/RenderHit.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kvmatch
{

namespace
{

// The first run starts from the nearest known sound with this step size (a
// sixth of the box). Narrow runs around the best point so far follow as long
// as each finds something better; after that, runs alternate between a wide
// restart from a random point with a doubled population (IPOP) and a narrow
// one with the first run's population (as BIPOP does). Narrow runs start
// with per-coordinate spreads learnt from the last polish (learnScales).
constexpr double kFirstSigma = 0.15;
constexpr double kWideSigma = 0.3;
constexpr double kNarrowSigma = 0.05;  // narrow runs start with 0.05 / kNarrowSpan^u, u uniform in 0..1
constexpr double kNarrowSpan = 20.0;
constexpr int kMaxDoublings = 5;       // wide populations grow up to 32 times the default
// Polishing after each run: each coordinate alone, by these steps both ways.
constexpr double kPolishSteps[] = { 0.0005, 0.002, 0.008, 0.03 };
constexpr int kPolishRounds = 4;
// Narrow runs' spreads per coordinate, relative to their step size (see learnScales).
constexpr double kLeastScale = 0.05;
constexpr double kMostScale = 5.0;
// The search has converged when this many runs in a row found nothing better
// by more than kImprovement (relative).
constexpr int kFruitlessRuns = 3;
constexpr double kImprovement = 0.002;
// Progress reports at most this often.
constexpr double kProgressInterval = 0.05;
// Renders reach this far beyond the target's compared length.
constexpr double kRenderMargin = 0.1;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// One search: the target's features, what a candidate is built from, the
// limits and the counters.
class Search
{
public:
    Search(const Target& target, const Settings& s, const std::function<void(const Progress&)>& progress,
           const std::atomic<bool>* cancelFlag)
        : settings(s), onProgress(progress), cancel(cancelFlag), features(analyseTarget(target)),
          rate(target.sampleRate), slots(searchedSlots(s.inst)),
          guesses(s.learnedGuess ? learnedGuesses(target, s.inst) : std::vector<std::vector<double>> {})
    {
        renderSeconds = features.seconds + kRenderMargin;
        startTime = std::chrono::steady_clock::now();
        startCpu = threadCpuSeconds();
        const auto& defs = kv::kitDefs()[static_cast<size_t>(kv::instIndex(s.inst))].params;
        for (int slot : slots)
        {
            const auto& d = defs[static_cast<size_t>(slot)];
            // Parameters in whole steps (the clap's bursts): always within
            // reach of the next step.
            leastStd.push_back(d.step > 0.0f ? 0.3 * d.step / (d.max - d.min) : 0.0);
        }
    }

    float evaluate(const std::vector<double>& positions) const
    {
        const kv::KitParams p = applyPositions(settings.start, settings.inst, positions);
        const auto mono = renderMono(p, settings.inst, rate, kSearchNoiseSeed, renderSeconds);
        const float d = distance(features, analyseLike(mono, features));
        return std::isfinite(d) ? d : std::numeric_limits<float>::max();
    }

    double elapsed() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    }

    bool outOfTime() const { return settings.maxSeconds > 0.0 && elapsed() >= settings.maxSeconds; }
    bool cancelled() const { return cancel != nullptr && cancel->load(); }
    int budgetLeft() const
    {
        return settings.maxEvaluations > 0 ? settings.maxEvaluations - evaluations : std::numeric_limits<int>::max();
    }
    bool finished() const { return budgetLeft() <= 0 || outOfTime() || cancelled(); }

    // Evaluates points on every core, each into its own slot, and keeps the
    // best (the first of equals, in point order). Returns false when the time
    // limit or Cancel stopped the batch before every point was evaluated;
    // the points that were evaluated still count.
    bool evaluateAll(const std::vector<std::vector<double>>& points, std::vector<double>& out)
    {
        const int count = static_cast<int>(points.size());
        out.assign(points.size(), std::numeric_limits<double>::quiet_NaN());
        std::atomic<bool> stop { false };
        kvjobs::runJobs(
            count,
            [&](int i) {
                if (cancelled() || outOfTime())
                {
                    stop.store(true);
                    return false;
                }
                out[static_cast<size_t>(i)] = evaluate(points[static_cast<size_t>(i)]);
                return true;
            },
            settings.threads, &stop);
        bool complete = true;
        for (int i = 0; i < count; ++i)
        {
            const double d = out[static_cast<size_t>(i)];
            if (std::isnan(d))
            {
                complete = false;
                continue;
            }
            ++evaluations;
            if (d < bestDistance)
            {
                bestDistance = static_cast<float>(d);
                best = points[static_cast<size_t>(i)];
            }
        }
        report(false);
        return complete;
    }

    void report(bool atEnd)
    {
        if (!onProgress)
            return;
        const double now = elapsed();
        if (!atEnd && now - lastReport < kProgressInterval)
            return;
        lastReport = now;
        double fraction = 0.0;
        if (settings.maxEvaluations > 0)
            fraction = static_cast<double>(evaluations) / settings.maxEvaluations;
        if (settings.maxSeconds > 0.0)
            fraction = std::max(fraction, now / settings.maxSeconds);
        if (atEnd)
            fraction = 1.0;
        onProgress({ std::min(fraction, 1.0), evaluations, bestDistance, bestParams() });
    }

    kv::KitParams bestParams() const
    {
        return best.empty() ? settings.start : applyPositions(settings.start, settings.inst, best);
    }

    // Evaluates a batch that may be larger than the budget left: only its
    // first points then. Returns false when the batch was cut short.
    bool evaluateWithinBudget(const std::vector<std::vector<double>>& points, std::vector<double>& out)
    {
        if (budgetLeft() < static_cast<int>(points.size()))
        {
            std::vector<std::vector<double>> part(points.begin(), points.begin() + std::max(budgetLeft(), 0));
            evaluateAll(part, out);
            return false;
        }
        return evaluateAll(points, out);
    }

    // One CMA-ES run until it is done or the search has to stop.
    void runCma(const std::vector<double>& mean, double sigma, int lambda, SearchRandom& random,
                const std::vector<double>& spreads = {})
    {
        Cmaes cma(mean, sigma, lambda, random, leastStd, spreads);
        while (!finished() && !cma.done())
        {
            std::vector<double> distances;
            if (!evaluateWithinBudget(cma.ask(), distances))
                break;
            cma.tell(distances);
        }
    }

    // Probes each coordinate of the best point on its own at a few step
    // sizes, all in one batch, and moves to the best probe while that helps.
    // The distance is rippled along some single parameters (a kick's tune
    // sets the phase at which its body and sub meet, and with it the level
    // of the tail), where a probe finds the next trough that a population
    // spread over several ripples does not.
    void polish()
    {
        for (int round = 0; round < kPolishRounds && !finished(); ++round)
        {
            const std::vector<double> centre = best;
            std::vector<std::vector<double>> probes;
            std::vector<std::pair<size_t, double>> probed; // coordinate and step of each probe
            for (size_t d = 0; d < centre.size(); ++d)
                for (double step : kPolishSteps)
                    for (double sign : { -1.0, 1.0 })
                    {
                        auto p = centre;
                        const double s = std::max(step, leastStd[d] * 3.0);
                        p[d] = std::clamp(p[d] + sign * s, 0.0, 1.0);
                        if (p[d] != centre[d])
                        {
                            probes.push_back(std::move(p));
                            probed.emplace_back(d, s);
                        }
                    }
            const float before = bestDistance;
            std::vector<double> distances;
            const bool complete = evaluateWithinBudget(probes, distances);
            if (round == 0 && complete)
                learnScales(before, probed, distances);
            if (!(bestDistance < before))
                break;
        }
    }

    // How far each coordinate may move from the best point before the
    // distance rises by more than a twentieth of it: the largest probed step
    // that stays below that, relative to their geometric mean. Narrow runs
    // start with these as their spreads, so that the coordinates the distance
    // is steep along (a kick's tune and sweep) are sampled finely from the
    // first generation on, where an isotropic start takes the covariance
    // hundreds of generations to learn it.
    void learnScales(float centreDistance, const std::vector<std::pair<size_t, double>>& probed,
                     const std::vector<double>& distances)
    {
        const size_t n = best.size();
        const double rise = 0.05 * centreDistance + 0.002;
        std::vector<double> within(n, 2.0 * kPolishSteps[std::size(kPolishSteps) - 1]);
        std::vector<double> exceeded(n, 1e9);
        for (size_t i = 0; i < probed.size() && i < distances.size(); ++i)
        {
            const auto [d, step] = probed[i];
            if (distances[i] > centreDistance + rise)
                exceeded[d] = std::min(exceeded[d], step);
        }
        double logSum = 0.0;
        for (size_t d = 0; d < n; ++d)
        {
            double w = 0.5 * kPolishSteps[0];
            for (double step : kPolishSteps)
                if (step < exceeded[d])
                    w = step;
            if (exceeded[d] > 1e8)
                w = within[d];
            within[d] = w;
            logSum += std::log(w);
        }
        const double mean = std::exp(logSum / static_cast<double>(n));
        scales.assign(n, 1.0);
        for (size_t d = 0; d < n; ++d)
            scales[d] = std::clamp(within[d] / mean, kLeastScale, kMostScale);
    }

    Result run()
    {
        Result r {};
        r.factoryKit = -1;
        r.factoryDistance = std::numeric_limits<float>::max();

        // The known sounds first: every factory kit's instrument on the
        // current kit, then the current kit's own.
        const auto& presets = kv::kitPresets();
        std::vector<std::vector<double>> known;
        for (const auto& preset : presets)
            known.push_back(positionsOf(kv::presetParams(preset), settings.inst));
        known.push_back(positionsOf(settings.start, settings.inst));
        known.insert(known.end(), guesses.begin(), guesses.end());
        if (budgetLeft() < static_cast<int>(known.size()))
            known.resize(static_cast<size_t>(std::max(budgetLeft(), 0)));
        std::vector<double> knownDistances;
        evaluateAll(known, knownDistances);
        for (size_t k = 0; k < presets.size() && k < knownDistances.size(); ++k)
            if (!std::isnan(knownDistances[k]) && knownDistances[k] < r.factoryDistance)
            {
                r.factoryDistance = static_cast<float>(knownDistances[k]);
                r.factoryKit = static_cast<int>(k);
            }

        SearchRandom random(settings.seed);
        const int n = static_cast<int>(slots.size());
        const int defaultLambda = 4 + static_cast<int>(3.0 * std::log(static_cast<double>(n)));
        int wideRuns = 0;
        long narrowEvaluations = 0, wideEvaluations = 0;
        int fruitless = 0;
        bool firstRun = true;
        while (!finished() && !best.empty())
        {
            // Which run: the first from the best known sound; then narrow
            // runs around the best point while each improves on it (the
            // first run usually ends near a good point that an isotropic
            // start could not refine); then a narrow run whenever the narrow
            // runs have used fewer evaluations than the wide ones, else a
            // wide run from a random point with twice the last wide
            // population.
            std::vector<double> mean;
            double sigma;
            int lambda = defaultLambda;
            bool narrow;
            if (firstRun)
            {
                mean = best;
                sigma = kFirstSigma;
                narrow = true;
            }
            else if ((wideRuns == 0 && fruitless == 0) || narrowEvaluations < wideEvaluations)
            {
                mean = best;
                sigma = kNarrowSigma * std::pow(kNarrowSpan, -random.uniform());
                narrow = true;
            }
            else
            {
                ++wideRuns;
                mean.resize(static_cast<size_t>(n));
                for (auto& m : mean)
                    m = random.uniform();
                sigma = kWideSigma;
                lambda = defaultLambda << std::min(wideRuns, kMaxDoublings);
                narrow = false;
            }
            const bool firstRunNow = firstRun;
            firstRun = false;

            const float before = bestDistance;
            const int startEvaluations = evaluations;
            runCma(mean, sigma, lambda, random, narrow && !firstRunNow ? scales : std::vector<double> {});
            polish();
            (narrow ? narrowEvaluations : wideEvaluations) += evaluations - startEvaluations;
            if (finished())
                break;
            // Converged: several runs in a row found nothing better. This
            // depends on distances alone, so an evaluation budget still gives
            // the same result on any machine.
            fruitless = bestDistance < before * (1.0 - kImprovement) ? 0 : fruitless + 1;
            if (fruitless >= kFruitlessRuns)
            {
                r.converged = true;
                break;
            }
        }

        r.params = bestParams();
        r.distance = bestDistance;
        r.evaluations = evaluations;
        r.cancelled = cancelled();
        r.seconds = elapsed();
        r.cpuSeconds = threadCpuSeconds() - startCpu;
        report(true);
        return r;
    }

private:
    const Settings& settings;
    const std::function<void(const Progress&)>& onProgress;
    const std::atomic<bool>* cancel;
    const Features features;
    const double rate;
    const std::vector<int> slots;
    const std::vector<std::vector<double>> guesses; // the learned guess's proposals, evaluated after the known sounds
    std::vector<double> leastStd;
    std::vector<double> scales; // narrow runs' initial spreads (see learnScales); empty: isotropic
    double renderSeconds = 0.0;
    std::chrono::steady_clock::time_point startTime;
    double startCpu = 0.0;
    double lastReport = -1.0;
    int evaluations = 0;
    float bestDistance = std::numeric_limits<float>::max();
    std::vector<double> best;
};

} // namespace

std::vector<int> searchedSlots(kv::Inst inst)
{
    std::vector<int> slots;
    const auto& params = kv::kitDefs()[static_cast<size_t>(kv::instIndex(inst))].params;
    for (int s = 0; s < static_cast<int>(params.size()); ++s)
        if (s != kv::kRoom && s != kv::kLevel && s != kv::kPan)
            slots.push_back(s);
    return slots;
}

kv::KitParams applyPositions(const kv::KitParams& params, kv::Inst inst, const std::vector<double>& positions)
{
    kv::KitParams p = params;
    const int k = kv::instIndex(inst);
    const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
    const auto slots = searchedSlots(inst);
    for (size_t i = 0; i < slots.size() && i < positions.size(); ++i)
    {
        const int s = slots[i];
        p.inst(k)[s] = kv::fromNormalised(defs[static_cast<size_t>(s)], static_cast<float>(positions[i]));
    }
    return p;
}

std::vector<double> positionsOf(const kv::KitParams& params, kv::Inst inst)
{
    const int k = kv::instIndex(inst);
    const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
    std::vector<double> out;
    for (int s : searchedSlots(inst))
        out.push_back(kv::toNormalised(defs[static_cast<size_t>(s)], params.inst(k)[s]));
    return out;
}

std::vector<float> renderMono(const kv::KitParams& params, kv::Inst inst, double sampleRate, unsigned noiseSeed,
                              double maxSeconds)
{
    const kv::Rendered r = kv::renderHit(params, inst, static_cast<float>(sampleRate), 1.0f,
                                         static_cast<float>(maxSeconds), false, noiseSeed);
    std::vector<float> mono(r.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = 0.5f * (r.left[i] + r.right[i]);
    return mono;
}

Result match(const Target& target, const Settings& settings, const std::function<void(const Progress&)>& onProgress,
             const std::atomic<bool>* cancel)
{
    Search search(target, settings, onProgress, cancel);
    return search.run();
}

} // namespace kvmatch
