// The learned guess's features of a hit (see GuessFeatures.h).

#include "GuessFeatures.h"

#include "Distance.h"
#include "Fft.h"
#include "Match.h"
#include "Measures.h"

#include <algorithm>
#include <cmath>

namespace kvmatch
{

namespace
{

// Edges of the time stretches after the onset, in seconds: log-spaced, so
// that the attack is seen as finely as a kick's sweep needs and the tail as
// coarsely as its decay allows.
constexpr double kSliceEdges[kGuessSlices + 1] = { 0.0, 0.01, 0.025, 0.05, 0.1, 0.2, 0.4, 0.8, 1.6, 3.2 };
constexpr int kFramesPerSlice = 4;
constexpr double kWindowSeconds = 1024.0 / 48000.0; // 21 ms, rounded to a power of two at the rate
constexpr double kLowestHz = 30.0;
constexpr double kHighestHz = 20000.0;
constexpr double kFloorDb = -90.0;
constexpr double kUnitDb = 30.0;
constexpr double kEnvelopeFirst = 0.001, kEnvelopeLast = 3.0;

double mel(double hz)
{
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

double hzOfMel(double m)
{
    return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
}

double dbOf(double power)
{
    return 10.0 * std::log10(power + 1e-30);
}

// Triangular filters, evenly spaced in mel, over the bins of an FFT of
// `size` points; bands above the Nyquist frequency stay empty.
std::vector<std::vector<float>> melFilters(int size, double rate)
{
    std::vector<std::vector<float>> filters(kGuessMelBands, std::vector<float>(static_cast<size_t>(size / 2 + 1), 0.0f));
    const double lo = mel(kLowestHz), hi = mel(kHighestHz);
    std::vector<double> edges(kGuessMelBands + 2);
    for (int i = 0; i < kGuessMelBands + 2; ++i)
        edges[static_cast<size_t>(i)] = hzOfMel(lo + (hi - lo) * i / (kGuessMelBands + 1));
    const double binHz = rate / size;
    for (int b = 0; b < kGuessMelBands; ++b)
    {
        const double left = edges[static_cast<size_t>(b)], centre = edges[static_cast<size_t>(b) + 1],
                     right = edges[static_cast<size_t>(b) + 2];
        // At least the nearest bin, so that a narrow low band is never empty.
        const int nearest = static_cast<int>(std::lround(centre / binHz));
        for (int k = 0; k <= size / 2; ++k)
        {
            const double f = k * binHz;
            double w = 0.0;
            if (f > left && f < centre)
                w = (f - left) / (centre - left);
            else if (f >= centre && f < right)
                w = (right - f) / (right - centre);
            if (k == nearest)
                w = std::max(w, 0.5);
            filters[static_cast<size_t>(b)][static_cast<size_t>(k)] = static_cast<float>(w);
        }
    }
    return filters;
}

} // namespace

std::vector<float> guessFeatures(const std::vector<float>& samples, double rate)
{
    std::vector<float> out;
    out.reserve(kGuessFeatureCount);
    const long onset = findOnset(samples);
    const long length = static_cast<long>(samples.size());

    // The log-mel cells.
    int size = 64;
    while (size < 8192 && size * 1.5 < kWindowSeconds * rate)
        size *= 2;
    FftScratch& fft = scratchFor(size);
    const auto filters = melFilters(size, rate);
    std::vector<double> cells(kGuessSlices * kGuessMelBands, 0.0);
    for (int s = 0; s < kGuessSlices; ++s)
        for (int f = 0; f < kFramesPerSlice; ++f)
        {
            const double t = kSliceEdges[s] + (kSliceEdges[s + 1] - kSliceEdges[s]) * (f + 0.5) / kFramesPerSlice;
            const long first = onset + static_cast<long>(t * rate) - size / 2;
            for (int i = 0; i < size; ++i)
            {
                const long n = first + i;
                const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / size);
                fft.in[i] = n >= 0 && n < length ? static_cast<float>(w * samples[static_cast<size_t>(n)]) : 0.0f;
            }
            fft.execute();
            for (int b = 0; b < kGuessMelBands; ++b)
            {
                double p = 0.0;
                const auto& filter = filters[static_cast<size_t>(b)];
                for (int k = 0; k <= size / 2; ++k)
                    if (filter[static_cast<size_t>(k)] > 0.0f)
                        p += filter[static_cast<size_t>(k)]
                             * (static_cast<double>(fft.out[k][0]) * fft.out[k][0] + static_cast<double>(fft.out[k][1]) * fft.out[k][1]);
                cells[static_cast<size_t>(s * kGuessMelBands + b)] += p / kFramesPerSlice;
            }
        }
    double loudest = 0.0;
    for (double c : cells)
        loudest = std::max(loudest, c);
    for (double c : cells)
        out.push_back(static_cast<float>(std::max(dbOf(c) - dbOf(loudest), kFloorDb) / kUnitDb));

    // The level envelope: RMS over a window a quarter as long as the time
    // since the onset (at least 1 ms), centred there.
    std::vector<double> levels;
    for (int i = 0; i < kGuessEnvelopePoints; ++i)
    {
        const double t = kEnvelopeFirst * std::pow(kEnvelopeLast / kEnvelopeFirst, static_cast<double>(i) / (kGuessEnvelopePoints - 1));
        const double half = 0.5 * std::max(0.001, 0.25 * t);
        const long a = onset + static_cast<long>((t - half) * rate), b = onset + static_cast<long>((t + half) * rate);
        double sum = 0.0;
        for (long n = std::max(a, 0L); n < std::min(b, length); ++n)
            sum += static_cast<double>(samples[static_cast<size_t>(n)]) * samples[static_cast<size_t>(n)];
        levels.push_back(sum / static_cast<double>(std::max(b - a, 1L)));
    }
    const double top = *std::max_element(levels.begin(), levels.end());
    for (double l : levels)
        out.push_back(static_cast<float>(std::max(dbOf(l) - dbOf(top), kFloorDb) / kUnitDb));

    // Pitch, brightness and length.
    const double from = static_cast<double>(onset) / rate;
    const double stretches[3][2] = { { 0.0, 0.015 }, { 0.04, 0.06 }, { 0.1, 0.2 } };
    for (const auto& s : stretches)
    {
        const double hz = strongestPartial(samples, rate, from + s[0], s[1], 25.0, 1500.0);
        out.push_back(hz > 0.0 ? static_cast<float>(std::log2(hz / 100.0)) : 0.0f);
        out.push_back(hz > 0.0 ? 1.0f : 0.0f);
    }
    const size_t head = static_cast<size_t>(std::min<long>(length, onset + static_cast<long>(0.3 * rate)));
    const double centroid = spectralCentroid(std::vector<float>(samples.begin() + onset, samples.begin() + static_cast<long>(head)), rate);
    out.push_back(static_cast<float>(std::log2(std::max(centroid, 20.0) / 1000.0)));
    const double decay = decayTime(samples, rate);
    out.push_back(static_cast<float>(std::log2(std::clamp(decay, 0.005, 20.0) / 0.3)));

    for (auto& v : out)
        if (!std::isfinite(v))
            v = 0.0f;
    return out;
}

} // namespace kvmatch
