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
constexpr double kDecayDropDb = 30.0;   // decay time: down 30 dB from the peak for good
constexpr double kBlockSeconds = 0.01;  // level blocks of the decay measure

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
    const double onset = findOnset(samples) / sampleRate;
    const double left = static_cast<double>(samples.size()) / sampleRate - onset - kSettleSeconds;
    // Up to a quarter of a second of the body once the sweep has settled.
    const double seconds = std::clamp(left, 0.0, 0.25);
    return strongestPartial(samples, sampleRate, onset + kSettleSeconds, seconds, 25.0, 1500.0);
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
    const double peak = *std::max_element(level.begin(), level.end());
    size_t last = 0;
    for (size_t k = 0; k < level.size(); ++k)
        if (level[k] >= peak - kDecayDropDb)
            last = k;
    return static_cast<double>(last + 1) * kBlockSeconds;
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
