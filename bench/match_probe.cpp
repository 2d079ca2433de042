// A look inside one search: for self-made targets (made as bench_match makes
// them), where the distance of the found sound goes, how the best distance
// fell with the evaluations, how far each searched parameter ended from the
// truth, and what the distance does on the way from the found point to the
// true one and along single parameters around the truth.
//
//   korvane_match_probe [inst] [first] [count] [evaluations] [seed]
//   (kick 0 4 4000 100 by default; the search seed is seed + target index,
//   as bench_match gives it)
//   KORVANE_PROBE_SCAN=1  also scan every parameter around the truth
//   KORVANE_PROBE_GUESS=1 the search with the learned guess (0: without; default: as Korvane searches)
//   KORVANE_PROBE_KIT=k, KORVANE_PROBE_DECAY=s  instead of Generate's sounds:
//                         factory kit k's instrument with its decay set to s

#include "match/Distance.h"
#include "match/Match.h"

#include "model/Generation.h"
#include "model/ParamRange.h"
#include "model/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
// Adding the instrument's index gives the generation seed for each instrument.
constexpr std::int64_t kTargetSeedBase = 20261213; // as bench_match
// Target i is rendered with noise seed 1000 + i, while every candidate in partsOf uses
// kvmatch::kSearchNoiseSeed.
constexpr unsigned kTargetNoiseSeed = 1000;

// A linear search over the kit definitions' ids; an unknown name silently falls back to kick, so
// "foo" probes kick.
kv::Inst instNamed(const char* name)
{
    for (int k = 0; k < kv::kNumInsts; ++k)
        if (std::strcmp(kv::kitDefs()[static_cast<size_t>(k)].id, name) == 0)
            return static_cast<kv::Inst>(k);
    return kv::Inst::kick;
}

void printParts(const char* what, const kvmatch::DistanceParts& d)
{
    std::printf("  %-16s total %.4f = attack %.4f body %.4f tail %.4f long %.4f env %.4f pitch %.4f sweep %.4f\n", what, d.total,
                d.attack, d.body, d.tail, d.longTail, d.envelope, d.pitch, d.sweep);
}

} // namespace

int main(int argc, char** argv)
{
    const kv::Inst inst = instNamed(argc > 1 ? argv[1] : "kick");
    const int first = argc > 2 ? std::atoi(argv[2]) : 0;
    const int count = argc > 3 ? std::atoi(argv[3]) : 4;
    const int budget = argc > 4 ? std::atoi(argv[4]) : 4000;
    const std::uint64_t seedBase = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 100;
    // Only the variable's presence is tested, so KORVANE_PROBE_SCAN=0 turns the scan on as well.
    const bool scan = std::getenv("KORVANE_PROBE_SCAN") != nullptr;

    const int k = kv::instIndex(inst);
    const auto& defs = kv::kitDefs()[static_cast<size_t>(k)].params;
    const auto start = kv::presetParams(kv::kitPresets()[0]);
    // Position vectors are indexed by j over these slots, not by parameter index, which is why the
    // code reads names as defs[slots[j]].
    const auto slots = kvmatch::searchedSlots(inst);

    for (int i = first; i < first + count; ++i)
    {
        // The start kit's values for this instrument, normalised, form the base that Generate
        // varies.
        kv::gen::Values current;
        for (size_t j = 0; j < defs.size(); ++j)
            current.push_back(kv::toNormalised(defs[j], start.inst(k)[j]));
        // Seed base + k together with candidate i reproduces bench_match's target i for this
        // instrument.
        const auto values = kv::gen::generate(inst, current, kv::gen::candidateSeed(kTargetSeedBase + k, i));
        // Only the searched slots take generated values; the other slots keep the start's values,
        // which the search also leaves unchanged.
        auto truth = start;
        for (int slot : slots)
            truth.inst(k)[slot] = kv::fromNormalised(defs[static_cast<size_t>(slot)], values[static_cast<size_t>(slot)]);
        if (const char* kit = std::getenv("KORVANE_PROBE_KIT"))
        {
            truth = kvmatch::applyPositions(
                start, inst, kvmatch::positionsOf(kv::presetParams(kv::kitPresets()[static_cast<size_t>(std::atoi(kit))]), inst));
            if (const char* decay = std::getenv("KORVANE_PROBE_DECAY"))
                truth.inst(k)[kv::kDecay] = static_cast<float>(std::atof(decay));
            // Passing truth back through its own positions makes it exactly what truePos renders,
            // so the floor and the scans measure the same sound.
            truth = kvmatch::applyPositions(truth, inst, kvmatch::positionsOf(truth, inst));
        }

        kvmatch::Target target;
        std::string error;
        // A target that fails to prepare is skipped without any message.
        if (!kvmatch::prepareTarget(kvmatch::renderMono(truth, inst, kRate, kTargetNoiseSeed + static_cast<unsigned>(i)),
                                    kRate, target, error))
            continue;
        const auto features = kvmatch::analyseTarget(target);
        // Each candidate is rendered 0.1 s longer than the target and analysed the same way as the
        // target before the parts of its distance are computed.
        auto partsOf = [&](const std::vector<double>& pos) {
            const auto p = kvmatch::applyPositions(start, inst, pos);
            return kvmatch::distanceParts(
                features, kvmatch::analyseLike(kvmatch::renderMono(p, inst, kRate, kvmatch::kSearchNoiseSeed, features.seconds + 0.1),
                                               features));
        };
        const auto truePos = kvmatch::positionsOf(truth, inst);
        const auto floorParts = partsOf(truePos);
        // The limit is 1.1 × (floor + 0.02); e.g. a floor of 0.05 gives 0.077. The ratio printed
        // after the search uses the same floor + 0.02.
        std::printf("target %d: %.2f s, tonality %.2f, floor %.4f (limit %.4f)\n", i, features.seconds,
                    features.tonality, floorParts.total, 1.1 * (floorParts.total + 0.02));
        printParts("floor", floorParts);

        if (std::getenv("KORVANE_PROBE_PARTS") != nullptr)
            for (size_t j = 0; j < slots.size(); ++j)
            {
                const std::string id = defs[static_cast<size_t>(slots[j])].id;
                if (id != "tune" && id != "pitchAmt" && id != "pitchDecay")
                    continue;
                // The bound 0.0121 leaves room for the error that builds up when adding 0.001
                // repeatedly, so +0.012 is still reached; each line is labelled like "tune+0.005".
                for (double step = -0.012; step <= 0.0121; step += 0.001)
                {
                    auto p = truePos;
                    p[j] = std::clamp(p[j] + step, 0.0, 1.0);
                    char what[64];
                    std::snprintf(what, sizeof what, "%s%+.3f", id.c_str(), step);
                    printParts(what, partsOf(p));
                }
            }
        // A budget of 0 or less, e.g. "kick 0 4 0", prints only the floor and the parts.
        if (budget <= 0)
            continue;
        kvmatch::Settings s;
        s.inst = inst;
        s.start = start;
        s.seed = seedBase + static_cast<std::uint64_t>(i);
        s.maxEvaluations = budget;
        s.maxSeconds = 0.0;
        s.threads = 2;
        // Without this variable the learned guess keeps whatever default the Settings have.
        if (const char* guess = std::getenv("KORVANE_PROBE_GUESS"))
            s.learnedGuess = std::atoi(guess) != 0;
        std::vector<std::pair<int, float>> trace;
        const auto r = kvmatch::match(target, s, [&](const kvmatch::Progress& p) {
            // A report is recorded when it is the first, when it is more than 3 % below the last
            // recorded one, or when it is the final report; after 0.200 is recorded, the next one
            // recorded must be below 0.194.
            if (trace.empty() || p.bestDistance < trace.back().second * 0.97f || p.fraction >= 1.0)
                trace.emplace_back(p.evaluations, p.bestDistance);
        });
        std::printf("  found %.4f (ratio %.2f) after %d evaluations, %.1f cpu s, factory %.4f, converged %d\n", r.distance,
                    r.distance / (floorParts.total + 0.02), r.evaluations, r.cpuSeconds, r.factoryDistance, r.converged ? 1 : 0);
        std::printf("  trace:");
        for (const auto& [e, d] : trace)
            std::printf(" %d:%.3f", e, d);
        std::printf("\n");
        const auto foundPos = kvmatch::positionsOf(r.params, inst);
        printParts("found", partsOf(foundPos));
        std::printf("  position error (found - true):");
        // The errors are in normalised positions, from 0 to 1, per searched slot.
        for (size_t j = 0; j < slots.size(); ++j)
            std::printf(" %s %+.4f", defs[static_cast<size_t>(slots[j])].id, foundPos[j] - truePos[j]);
        std::printf("\n  on the line found -> true:");
        // Eleven points run in 10 % steps from the found positions (t = 0) to the true ones (t =
        // 10).
        for (int t = 0; t <= 10; ++t)
        {
            std::vector<double> p(foundPos.size());
            for (size_t j = 0; j < p.size(); ++j)
                p[j] = foundPos[j] + 0.1 * t * (truePos[j] - foundPos[j]);
            std::printf(" %.3f", partsOf(p).total);
        }
        std::printf("\n");
        if (scan)
            for (size_t j = 0; j < slots.size(); ++j)
            {
                std::printf("  scan %-10s", defs[static_cast<size_t>(slots[j])].id);
                // The 0.0 step repeats the floor, so each row shows the distance's shape on both
                // sides of the truth.
                for (double step : { -0.02, -0.01, -0.005, -0.002, -0.001, 0.0, 0.001, 0.002, 0.005, 0.01, 0.02 })
                {
                    auto p = truePos;
                    p[j] = std::clamp(p[j] + step, 0.0, 1.0);
                    std::printf(" %.3f", partsOf(p).total);
                }
                std::printf("\n");
            }
        // Flushing after each target makes its results appear at once when the output is piped.
        std::fflush(stdout);
    }
    return 0;
}
