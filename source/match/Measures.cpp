// Plain measures of a hit for tests, figures and the instrument guess: the
// pitch of its body and its decay time.

#include "Measures.h"

#include "Distance.h"
#include "Fft.h"
#include "Match.h"

#include <algorithm>
#include <cmath>

namespace kvmatch
{

namespace
{
constexpr double kSettleSeconds = 0.04; // the body's pitch is read after the first 40 ms of sweep
constexpr double kPitchWindowSeconds = 8192.0 / 48000.0;
constexpr double kDecayDropDb = 30.0;   // decay time: down 30 dB from the peak for good
constexpr double kBlockSeconds = 0.01;  // level blocks of the decay measure
constexpr double kFitRangeDb = 35.0;    // the decay line is fitted down to 35 dB below the peak

int powerOfTwoAtLeast(double x)
{
    int n = 64;
    while (n < (1 << 20) && n < x)
        n *= 2;
    return n;
}
} // namespace

double strongestPartial(const std::vector<float>& x, double rate, double from, double seconds, double lowHz,
                        double highHz)
{
    const int len = static_cast<int>(seconds * rate);
    if (len < 16)
        return 0.0;
    // Zero-padded to four times the window for a finer grid, then a parabola
    // through the log powers around the strongest bin.
    const int size = powerOfTwoAtLeast(4.0 * len);
    FftScratch& fft = scratchFor(size);
    const int start = static_cast<int>(from * rate);
    for (int i = 0; i < size; ++i)
    {
        const int t = start + i;
        const double w = i < len ? 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / len) : 0.0;
        fft.in[i] = (i < len && t >= 0 && t < static_cast<int>(x.size())) ? static_cast<float>(w * x[static_cast<size_t>(t)]) : 0.0f;
    }
    fft.execute();
    const double binHz = rate / size;
    const int lo = std::max(2, static_cast<int>(lowHz / binHz));
    const int hi = std::min(size / 2 - 2, static_cast<int>(highHz / binHz));
    if (hi <= lo)
        return 0.0;
    int best = lo;
    double bestPower = -1.0;
    for (int k = lo; k <= hi; ++k)
    {
        const double p = static_cast<double>(fft.out[k][0]) * fft.out[k][0] + static_cast<double>(fft.out[k][1]) * fft.out[k][1];
        if (p > bestPower)
        {
            bestPower = p;
            best = k;
        }
    }
    if (!(bestPower > 0.0))
        return 0.0;
    const auto logPower = [&](int k) {
        return std::log(static_cast<double>(fft.out[k][0]) * fft.out[k][0] + static_cast<double>(fft.out[k][1]) * fft.out[k][1] + 1e-30);
    };
    const double a = logPower(best - 1), b = logPower(best), c = logPower(best + 1);
    const double d = a - 2.0 * b + c;
    const double offset = d < 0.0 ? std::clamp(0.5 * (a - c) / d, -0.5, 0.5) : 0.0;
    return (best + offset) * binHz;
}

double bodyPitch(const std::vector<float>& samples, double sampleRate)
{
    // The strongest partial of 171 ms windows every 43 ms from 40 ms after
    // the onset, while the window's level is within 30 dB of the loudest;
    // the pitch is their median (weighted alike), so neither the sweep's
    // last moments nor a tail's beat decide it.
    const size_t onset = static_cast<size_t>(findOnset(samples));
    const size_t window = static_cast<size_t>(kPitchWindowSeconds * sampleRate);
    const size_t hop = window / 4;
    const size_t first = onset + static_cast<size_t>(kSettleSeconds * sampleRate);
    if (samples.size() < first + window / 2)
        return strongestPartial(samples, sampleRate, static_cast<double>(first) / sampleRate,
                                std::max(0.0, static_cast<double>(samples.size() - std::min(samples.size(), first)) / sampleRate),
                                25.0, 1500.0);
    std::vector<std::pair<double, double>> frames; // level, pitch
    for (size_t s = first; s + window / 2 <= samples.size(); s += hop)
    {
        double sum = 0.0;
        for (size_t i = s; i < std::min(samples.size(), s + window); ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        const double hz = strongestPartial(samples, sampleRate, static_cast<double>(s) / sampleRate, kPitchWindowSeconds, 25.0, 1500.0);
        if (hz > 0.0)
            frames.emplace_back(10.0 * std::log10(sum + 1e-30), hz);
    }
    if (frames.empty())
        return 0.0;
    double loudest = -1e9;
    for (const auto& f : frames)
        loudest = std::max(loudest, f.first);
    std::vector<double> pitches;
    for (const auto& f : frames)
        if (f.first >= loudest - 30.0)
            pitches.push_back(f.second);
    std::sort(pitches.begin(), pitches.end());
    return pitches[pitches.size() / 2];
}

double decayTime(const std::vector<float>& samples, double sampleRate)
{
    const size_t onset = static_cast<size_t>(findOnset(samples));
    const size_t block = std::max<size_t>(1, static_cast<size_t>(kBlockSeconds * sampleRate));
    std::vector<double> level;
    for (size_t s = onset; s < samples.size(); s += block)
    {
        double sum = 0.0;
        const size_t e = std::min(samples.size(), s + block);
        for (size_t i = s; i < e; ++i)
            sum += static_cast<double>(samples[i]) * samples[i];
        level.push_back(10.0 * std::log10(sum / static_cast<double>(block) + 1e-30));
    }
    if (level.empty())
        return 0.0;
    const size_t top = static_cast<size_t>(std::max_element(level.begin(), level.end()) - level.begin());
    const double peak = level[top];
    size_t last = top;
    for (size_t k = top; k < level.size(); ++k)
        if (level[k] >= peak - kFitRangeDb)
            last = k;
    // The level from its peak to 35 dB below it as a straight line in dB
    // (least squares over 10 ms blocks): a beat or a bump in the tail moves
    // the line a little, where it would move a single crossing a lot.
    const size_t count = last - top + 1;
    if (count >= 3)
    {
        double st = 0.0, sl = 0.0, stt = 0.0, stl = 0.0;
        for (size_t k = top; k <= last; ++k)
        {
            const double t = (static_cast<double>(k) + 0.5) * kBlockSeconds;
            st += t;
            sl += level[k];
            stt += t * t;
            stl += t * level[k];
        }
        const double n = static_cast<double>(count);
        const double slope = (n * stl - st * sl) / (n * stt - st * st); // dB per second
        if (slope < -1.0)
        {
            const double intercept = (sl - slope * st) / n;
            return (intercept - (peak - kDecayDropDb)) / -slope;
        }
    }
    // Too short to fit: the end of the last block within 30 dB of the peak.
    size_t end = top;
    for (size_t k = top; k < level.size(); ++k)
        if (level[k] >= peak - kDecayDropDb)
            end = k;
    return static_cast<double>(end + 1) * kBlockSeconds;
}

double spectralCentroid(const std::vector<float>& samples, double sampleRate)
{
    const int size = powerOfTwoAtLeast(0.02 * sampleRate);
    FftScratch& fft = scratchFor(size);
    std::vector<double> power(static_cast<size_t>(size / 2 + 1), 0.0);
    const size_t hop = static_cast<size_t>(size / 2);
    for (size_t start = 0; start == 0 || start < samples.size(); start += hop)
    {
        for (int i = 0; i < size; ++i)
        {
            const size_t t = start + static_cast<size_t>(i);
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / size);
            fft.in[i] = t < samples.size() ? static_cast<float>(w * samples[t]) : 0.0f;
        }
        fft.execute();
        for (int k = 0; k <= size / 2; ++k)
            power[static_cast<size_t>(k)] += static_cast<double>(fft.out[k][0]) * fft.out[k][0]
                                             + static_cast<double>(fft.out[k][1]) * fft.out[k][1];
    }
    double sum = 0.0, weighted = 0.0;
    for (int k = 1; k <= size / 2; ++k)
    {
        sum += power[static_cast<size_t>(k)];
        weighted += power[static_cast<size_t>(k)] * k * sampleRate / size;
    }
    return sum > 0.0 ? weighted / sum : 0.0;
}

} // namespace kvmatch
