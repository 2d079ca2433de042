// Exports render at the rate chosen (44.1, 48, 88.2 or 96 kHz) rather than
// resampling a 48 kHz render, so a hit must sound the same at another rate:
// every instrument of every factory kit rendered as an export renders it
// (velocity 1, no humanize, seed 1) at 44.1 kHz has the pitch, decay and
// loudness of its 48 kHz render. The figures at 96 kHz, and the brightness,
// are printed beside them: the noise (white per sample), the one-pole filters
// near the top of the band and the crush (held for a number of samples) make
// the hats, the snare's and the clap's noise and crushed sounds differ there.

#include "AudioChecks.h"

#include "model/Presets.h"
#include "render/RenderHit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace
{

using namespace kvtest;

constexpr float kSeconds = 6.0f;

bool isHat(int k)
{
    return k == kv::instIndex(kv::Inst::chat) || k == kv::instIndex(kv::Inst::ohat);
}

// The instruments with a pitched body whose strongest partial is its pitch.
bool isTonal(int k)
{
    return k == kv::instIndex(kv::Inst::kick) || k == kv::instIndex(kv::Inst::snare)
           || k == kv::instIndex(kv::Inst::tom);
}

// What a producer hears of a hit, measured the same way at any rate.
struct Measures
{
    double energyDb = 0.0; // 10 log10 of the sum of squares over time (both channels), in dB
    double peakDb = 0.0;   // the largest sample, in dBFS
    double decay40 = 0.0;  // seconds from the loudest 10 ms to the end of the last 10 ms within 40 dB of it
    double pitchHz = 0.0;  // of a tonal hit: the strongest partial from 20 to 600 Hz, 20 .. 220 ms in
    double centroidHz = 0.0; // the spectral centroid from 100 Hz to 16 kHz over the first 100 ms
};

Measures measure(const kv::Rendered& hit, double sr, bool tonal)
{
    Measures m;
    std::vector<float> mono(hit.left.size());
    double sum = 0.0;
    float peak = 0.0f;
    for (size_t i = 0; i < mono.size(); ++i)
    {
        mono[i] = 0.5f * (hit.left[i] + hit.right[i]);
        sum += static_cast<double>(hit.left[i]) * hit.left[i] + static_cast<double>(hit.right[i]) * hit.right[i];
        peak = std::max({ peak, std::fabs(hit.left[i]), std::fabs(hit.right[i]) });
    }
    m.energyDb = 10.0 * std::log10(sum / sr + 1e-30);
    m.peakDb = 20.0 * std::log10(peak + 1e-30);

    const size_t w = static_cast<size_t>(0.01 * sr);
    std::vector<double> db;
    for (size_t start = 0; start + w <= mono.size(); start += w)
    {
        double s = 0.0;
        for (size_t i = start; i < start + w; ++i)
            s += static_cast<double>(mono[i]) * mono[i];
        db.push_back(10.0 * std::log10(s / static_cast<double>(w) + 1e-30));
    }
    // The last window above the threshold, not the first below it: two
    // partials beating can dip through -40 dB before the tail has got there.
    const size_t loudest = static_cast<size_t>(std::max_element(db.begin(), db.end()) - db.begin());
    for (size_t k = loudest; k < db.size(); ++k)
        if (db[k] > db[loudest] - 40.0)
            m.decay40 = static_cast<double>(k + 1 - loudest) * 0.01;

    const auto at = [sr](double s) { return static_cast<size_t>(s * sr); };
    if (tonal)
        m.pitchHz = spectralPeakHz(mono, sr, at(0.02), at(0.22), 20.0, 600.0);

    const std::vector<double> seg = hannSegment(mono, 0, at(0.1));
    double weighted = 0.0, total = 0.0;
    for (double f = 100.0; f <= 16000.0; f *= std::pow(2.0, 1.0 / 24.0))
    {
        const double p = goertzelPower(seg, sr, f);
        weighted += p * f;
        total += p;
    }
    m.centroidHz = total > 0.0 ? weighted / total : 0.0;
    return m;
}

double semitonesBetween(double a, double b)
{
    return 12.0 * std::log2(a / b);
}

struct Worst
{
    double energy = 0.0, peak = 0.0, decay = 0.0, pitch = 0.0, centroid = 0.0;
};

TEST(RateIndependence, FactorySoundsAt44100KeepTheirPitchDecayAndLoudness)
{
    Worst worst[2];
    const float rates[2] = { 44100.0f, 96000.0f };
    for (const auto& preset : kv::kitPresets())
    {
        const kv::KitParams params = kv::presetParams(preset);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            const auto inst = static_cast<kv::Inst>(k);
            const Measures ref = measure(kv::renderHit(params, inst, 48000.0f, 1.0f, kSeconds, false, 1), 48000.0, isTonal(k));
            for (int r = 0; r < 2; ++r)
            {
                const float sr = rates[r];
                SCOPED_TRACE(std::string(preset.name) + " " + kv::kitDefs()[static_cast<size_t>(k)].label + " at "
                             + std::to_string(static_cast<int>(sr)) + " Hz");
                const Measures m = measure(kv::renderHit(params, inst, sr, 1.0f, kSeconds, false, 1), sr, isTonal(k));
                const double energy = std::fabs(m.energyDb - ref.energyDb);
                const double peak = std::fabs(m.peakDb - ref.peakDb);
                const double decay = std::fabs(m.decay40 - ref.decay40);
                const double pitch = isTonal(k) ? std::fabs(semitonesBetween(m.pitchHz, ref.pitchHz)) : 0.0;
                const double centroid = std::fabs(m.centroidHz / ref.centroidHz - 1.0);
                Worst& w = worst[r];
                w.energy = std::max(w.energy, energy);
                w.peak = std::max(w.peak, peak);
                w.decay = std::max(w.decay, decay / std::max(ref.decay40, 0.01));
                w.pitch = std::max(w.pitch, pitch);
                w.centroid = std::max(w.centroid, centroid);
                if (sr != 44100.0f)
                    continue;
                // The pitch within a twentieth of a semitone; the decay within
                // 10 % or two 10 ms windows; the loudness within 0.3 dB, the
                // hats' within 1.2 dB (their one-pole high-passes cut a little
                // more at the lower rate).
                EXPECT_LT(pitch, 0.05) << ref.pitchHz << " Hz became " << m.pitchHz << " Hz";
                EXPECT_LE(decay, std::max(0.1 * ref.decay40, 0.02) + 1e-9) << ref.decay40 << " s became " << m.decay40;
                EXPECT_LT(energy, isHat(k) ? 1.2 : 0.3);
                EXPECT_LT(peak, 1.0);
            }
        }
    }
    for (int r = 0; r < 2; ++r)
        std::cout << "[ figures ] " << rates[r] << " Hz against 48 kHz, largest over 9 kits x 6 instruments: loudness "
                  << worst[r].energy << " dB, peak " << worst[r].peak << " dB, decay to -40 dB "
                  << worst[r].decay * 100.0 << " %, pitch " << worst[r].pitch << " semitones, spectral centroid "
                  << worst[r].centroid * 100.0 << " %\n";
}

} // namespace
