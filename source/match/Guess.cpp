// Guessing the instrument: a short search on each of the six, the closest
// first, with a few words on what the target sounds like.

#include "Match.h"

#include "Distance.h"
#include "Measures.h"

#include <algorithm>
#include <cstdio>

namespace kvmatch
{

namespace
{

// A few words on the target: where its energy sits, whether it has a pitch
// and a sweep, and how long it rings.
std::string describe(const Target& t)
{
    const Features f = analyseTarget(t);
    const double centroid = spectralCentroid(t.samples, t.sampleRate);
    const double onset = findOnset(t.samples) / t.sampleRate;
    const double decay = decayTime(t.samples, t.sampleRate);

    std::string words;
    if (f.tonality > 0.5)
        words = centroid < 400.0 ? "low pitched body" : centroid < 2500.0 ? "pitched body" : "bright ringing tone";
    else if (f.tonality > 0.2)
        words = centroid < 2500.0 ? "body with noise" : "bright noise with some ring";
    else
        words = centroid < 2500.0 ? "dark noise" : centroid < 7000.0 ? "bright noise" : "very bright noise";

    // A sweep: the first 15 ms an octave's third or more above 40 ms later.
    const double early = strongestPartial(t.samples, t.sampleRate, onset, 0.015, 25.0, 3000.0);
    const double later = strongestPartial(t.samples, t.sampleRate, onset + 0.04, 0.04, 25.0, 3000.0);
    if (f.tonality > 0.2 && early > 1.26 * later && later > 0.0)
        words += " with a falling sweep";

    if (decay < 0.12)
        words += ", short";
    else if (decay > 0.8)
        words += ", long decay";
    return words;
}

} // namespace

std::vector<Guess> guessInstrument(const Target& target, const kv::KitParams& start, std::uint64_t seed,
                                   int evaluationsEach, int threads, const std::atomic<bool>* cancel)
{
    std::vector<Guess> guesses;
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        if (cancel != nullptr && cancel->load())
            break;
        Settings s;
        s.inst = static_cast<kv::Inst>(k);
        s.start = start;
        s.seed = seed;
        s.maxEvaluations = std::max(evaluationsEach, 1);
        s.maxSeconds = 0.0;
        s.threads = threads;
        const Result r = match(target, s, {}, cancel);
        guesses.push_back({ s.inst, r.distance, {} });
    }
    std::stable_sort(guesses.begin(), guesses.end(),
                     [](const Guess& a, const Guess& b) { return a.distance < b.distance; });

    std::string why;
    for (const auto& g : guesses)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%s: %.2f", why.empty() ? "" : ", ",
                      kv::kitDefs()[static_cast<size_t>(kv::instIndex(g.inst))].id, static_cast<double>(g.distance));
        why += buf;
    }
    if (!target.samples.empty())
        why += "; " + describe(target);
    for (auto& g : guesses)
        g.why = why;
    return guesses;
}

} // namespace kvmatch
