#pragma once
// Small helpers for the engine tests: drive a voice directly and measure the
// properties of what it produced (pitch, spectral peak, decay time, peak,
// finiteness). Everything here is plain double-precision analysis; nothing
// reaches into the engine beyond its public interface.

#include "engine/Channel.h"
#include "engine/DrumVoice.h"
#include "model/Catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvtest
{

// The defaults with a bus that only passes the dry sum on: no glue, tape or
// room return, unity output, no humanize.
inline kv::KitParams neutralBus()
{
    auto p = kv::KitParams::defaults();
    p[kv::kHumanize] = 0.0f;
    p[kv::kGlue] = 0.0f;
    p[kv::kTape] = 0.0f;
    p[kv::kRoomMix] = 0.0f;
    p[kv::kOutLevel] = 1.0f;
    return p;
}

// One instrument's 17-value parameter block, starting from the catalogue defaults.
using Block = std::array<float, kv::kSlotsPerInst>;

inline Block defaultBlock(kv::Inst inst)
{
    const kv::KitParams p = kv::KitParams::defaults();
    Block b {};
    std::copy(p.inst(kv::instIndex(inst)), p.inst(kv::instIndex(inst)) + kv::kSlotsPerInst, b.begin());
    return b;
}

// Index of an instrument's parameter slot inside KitParams.
inline int slotOf(kv::Inst inst, int slot) { return kv::kSlotsPerInst * kv::instIndex(inst) + slot; }

inline kv::HitInfo hitInfo(float velocity, std::uint32_t seed, float variation = 0.0f, float semitones = 0.0f)
{
    kv::HitInfo info;
    info.velocity = velocity;
    info.seed = seed;
    info.variation = variation;
    info.semitones = semitones;
    return info;
}

// Renders n samples of a freshly prepared voice of inst's class.
inline std::vector<float> renderVoice(kv::Inst inst, float sr, const Block& params, const kv::HitInfo& info,
                                      int n)
{
    std::unique_ptr<kv::DrumVoice> v = kv::makeVoice(inst);
    v->prepare(sr);
    v->trigger(params.data(), info);
    std::vector<float> out(static_cast<size_t>(n));
    for (auto& x : out)
        x = v->process(params.data());
    return out;
}

// Number of process() calls up to and including the first one after which
// active() is false; limit + 1 if the voice is still active after limit calls.
inline int activeLength(kv::DrumVoice& v, const float* params, int limit)
{
    for (int i = 1; i <= limit; ++i)
    {
        v.process(params);
        if (!v.active())
            return i;
    }
    return limit + 1;
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float s) { return std::isfinite(s); });
}

inline float peakAbs(const std::vector<float>& x, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min(end, x.size());
    float p = 0.0f;
    for (size_t i = begin; i < end; ++i)
        p = std::max(p, std::fabs(x[i]));
    return p;
}

inline float maxAbsDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::fabs(a[i] - b[i]));
    return d;
}

// Index of the first sample where the two signals differ, or the common length.
inline size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return n;
}

// Fundamental frequency from the rising zero crossings inside [begin, end),
// with linear interpolation of each crossing. Suited to noise-free tones.
inline double zeroCrossingHz(const std::vector<float>& x, double sr, size_t begin, size_t end)
{
    end = std::min(end, x.size());
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = std::max<size_t>(begin, 1); i < end; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double frac = x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            const double t = static_cast<double>(i - 1) + frac;
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * sr / (last - first);
}

constexpr double kPiD = 3.14159265358979323846;

// Hann-windowed copy of x[begin, end).
inline std::vector<double> hannSegment(const std::vector<float>& x, size_t begin, size_t end)
{
    end = std::min(end, x.size());
    const double n = static_cast<double>(end - begin);
    std::vector<double> seg(end - begin);
    for (size_t i = 0; i < seg.size(); ++i)
        seg[i] = (0.5 - 0.5 * std::cos(2.0 * kPiD * static_cast<double>(i) / n)) * x[begin + i];
    return seg;
}

// Squared spectral magnitude of a segment at frequency f (Goertzel).
inline double goertzelPower(const std::vector<double>& seg, double sr, double f)
{
    const double c = 2.0 * std::cos(2.0 * kPiD * f / sr);
    double s1 = 0.0, s2 = 0.0;
    for (double v : seg)
    {
        const double s0 = v + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Frequency of the largest spectral magnitude of x[begin, end) between lo
// and hi Hz: a 1 Hz scan refined to 0.05 Hz around the best bin.
inline double spectralPeakHz(const std::vector<float>& x, double sr, size_t begin, size_t end, double lo,
                             double hi)
{
    const std::vector<double> seg = hannSegment(x, begin, end);
    double best = lo, bestPower = -1.0;
    for (double f = lo; f <= hi; f += 1.0)
    {
        const double p = goertzelPower(seg, sr, f);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    const double centre = best;
    for (double f = centre - 1.0; f <= centre + 1.0; f += 0.05)
    {
        const double p = goertzelPower(seg, sr, f);
        if (p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

// Time in seconds that the windowed RMS of x takes to fall 60 dB below its
// value in the window that starts at refSeconds; 0 if it never does. The
// crossing is interpolated in dB between windows.
inline double decayTime60(const std::vector<float>& x, double sr, double refSeconds, double windowSeconds)
{
    const size_t w = static_cast<size_t>(windowSeconds * sr);
    const size_t windows = x.size() / w;
    std::vector<double> db(windows);
    for (size_t m = 0; m < windows; ++m)
    {
        double sum = 0.0;
        for (size_t i = m * w; i < (m + 1) * w; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        db[m] = 10.0 * std::log10(std::max(sum / static_cast<double>(w), 1e-30));
    }
    const size_t ref = static_cast<size_t>(refSeconds * sr) / w;
    const double target = db[ref] - 60.0;
    for (size_t m = ref + 1; m < windows; ++m)
    {
        if (db[m] <= target)
        {
            const double frac = (db[m - 1] - target) / (db[m - 1] - db[m]);
            return (static_cast<double>(m - 1 - ref) + frac) * static_cast<double>(w) / sr;
        }
    }
    return 0.0;
}

// One step of the engine's 32-bit xorshift (13, 17, 5), written out here as
// the reference the kit's random state is compared with.
inline std::uint32_t xorshift(std::uint32_t x)
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// 2^(st / 12) in double precision, the reference for pitch checks.
inline double semitones(double st) { return std::pow(2.0, st / 12.0); }

} // namespace kvtest
