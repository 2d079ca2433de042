#include "Distance.h"

#include "Fft.h"
#include "Match.h"

#include <algorithm>
#include <cmath>

namespace kvmatch
{

namespace
{

// One time-frequency resolution: Hann frames of `size` samples every `hop`,
// their power summed into triangular bands on a log-frequency axis.
struct ResolutionPlan
{
    double windowSeconds;  // at 48 kHz this gives the FFT size; other rates scale it
    double spanSeconds;    // how far after the onset the frames reach (0: the whole length)
    double bandsPerOctave;
    double lowestCentre;   // Hz
    double minBinsApart;   // neighbouring band centres at least this many bins apart
    int smoothRadius;      // band powers averaged over this many frames on either side
};

// Attack, body, tail, long tail. Windows of 5.3, 11, 43 and 171 ms at 48 kHz
// (hops of half a window): the attack's first 40 ms in octave bands from
// 750 Hz, the body's first 400 ms in half octaves from 100 Hz, the whole
// hit in third octaves from 40 Hz and in sixth octaves from 25 Hz.
constexpr ResolutionPlan kPlans[] = {
    { 256.0 / 48000.0, 0.04, 1.0, 750.0, 4.0, 2 },
    { 512.0 / 48000.0, 0.40, 2.0, 100.0, 4.0, 1 },
    { 2048.0 / 48000.0, 0.0, 3.0, 40.0, 3.0, 1 },
    { 8192.0 / 48000.0, 0.0, 6.0, 25.0, 3.0, 1 },
};
constexpr int kEnvelopeResolution = 2;
constexpr int kPitchResolution = 3;
constexpr double kHighestCentre = 16000.0; // Hz; nothing above 20 kHz is heard
constexpr double kPitchLow = 25.0;         // Hz: the pitch track's range, the lowest kick ...
constexpr double kPitchHigh = 1500.0;      // ... to the top of a kick's sweep
constexpr float kFloorDb = -60.0f;         // cells are floored 60 dB below the loudest frame
constexpr float kEnvelopeFloorDb = -60.0f; // the envelope compares down to -60 dB
constexpr float kOnsetRatio = 0.0316f;     // -30 dB of the peak
constexpr double kSilenceAfterSeconds = 0.05;

// Weights of the parts (see Distance.h): every part is a mean absolute level
// difference in dB divided by 10, or semitones divided by 10.
constexpr float kResolutionWeights[] = { 0.4f, 0.25f, 0.2f, 0.2f }; // attack first
constexpr float kEnvelopeWeight = 0.5f;
// Two renders of a hat or clap with different noise seeds differ by about a
// dB from frame to frame (their oscillators start at random phases and
// beat differently): the envelope counts differences like the cells do,
// with this tolerance.
constexpr double kEnvelopeTolerance = 1.0;
// Pitch: 0.3 per semitone of a fully tonal target, so that a kick a quarter
// tone off weighs as much as 0.75 dB of level everywhere; the ripple that a
// kick's tune puts on its tail level (see Match.cpp) otherwise hides a wrong
// pitch behind a matching tail.
constexpr float kPitchWeight = 3.0f;
// The sweep: the mean log-frequency of the low partials (20 Hz .. 1.5 kHz)
// in the 43 ms frames of the first 250 ms, every frame within 30 dB of the
// loudest counting fully, in semitones at 0.03 per semitone of a fully tonal
// target. The pitch track's 171 ms frames see a kick's sweep (over in 20 to
// 100 ms) only as one frame's blur, and the spectrum cells below 375 Hz are
// too coarse in time to follow it, so without this a sweep of the wrong size
// or length was heard mainly through the phase at which the body meets the
// sub afterwards, which changes many times over along the sweep's knobs and
// ripples the distance. A mean of the bins' log-frequencies moves smoothly
// with the sweep's size and length and does not jump between partials.
constexpr int kSweepResolution = 2;
constexpr double kSweepSeconds = 0.25;
constexpr double kSweepLow = 20.0;   // Hz
constexpr double kSweepHigh = 1500.0; // Hz
constexpr float kSweepWeight = 0.3f;

} // namespace

struct Band
{
    int first = 0;
    std::vector<float> weights;
    float tolerance = 0.0f; // dB by which two noises' levels in this band's cells typically differ
};

struct Resolution
{
    int size = 0;
    int hop = 0;
    int frames = 0;
    int smoothRadius = 1;
    float scale = 0.0f; // 1 / (size * sum of window^2): power per sample of a steady signal
    std::vector<float> window;
    std::vector<Band> bands;
};

struct Layout
{
    double rate = 48000.0;
    int span = 0; // samples compared after the onset
    std::vector<Resolution> res;
    int pitchLo = 0, pitchHi = 0; // bins of the pitch resolution searched for the strongest partial
    int sweepLo = 0, sweepHi = 0; // bins of the sweep resolution its mean frequency is taken over
    int sweepFrames = 0;          // frames of the sweep resolution in its first kSweepSeconds
};

namespace
{

int powerOfTwoNear(double x)
{
    int n = 32;
    while (n < 65536 && static_cast<double>(n) * 1.4142 < x)
        n *= 2;
    return n;
}

Resolution makeResolution(const ResolutionPlan& plan, double rate, int span)
{
    Resolution r;
    r.size = powerOfTwoNear(plan.windowSeconds * rate);
    r.hop = r.size / 2;
    const int reach = plan.spanSeconds > 0.0 ? std::min(span, static_cast<int>(plan.spanSeconds * rate)) : span;
    r.frames = reach / r.hop + 1;
    r.smoothRadius = plan.smoothRadius;

    r.window.resize(static_cast<size_t>(r.size));
    double sumSq = 0.0;
    for (int i = 0; i < r.size; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / r.size);
        r.window[static_cast<size_t>(i)] = static_cast<float>(w);
        sumSq += w * w;
    }
    r.scale = static_cast<float>(1.0 / (r.size * sumSq));

    // Band centres on a log axis, spread apart where the bins are too coarse.
    const double binHz = rate / r.size;
    const double top = std::min(kHighestCentre, 0.45 * rate);
    std::vector<double> centres;
    for (double c = std::max(plan.lowestCentre, plan.minBinsApart * binHz); c <= top;)
    {
        centres.push_back(c);
        c = std::max(c * std::pow(2.0, 1.0 / plan.bandsPerOctave), c + plan.minBinsApart * binHz);
    }
    if (centres.size() < 2)
        centres = { 0.25 * rate, 0.4 * rate };
    const int half = r.size / 2;
    for (size_t j = 0; j < centres.size(); ++j)
    {
        const double lo = j > 0 ? centres[j - 1] : centres[0] - (centres[1] - centres[0]);
        const double c = centres[j];
        // The top band reaches to the Nyquist frequency.
        const double hi = j + 1 < centres.size() ? centres[j + 1] : 0.5 * rate + 1.0;
        Band b;
        b.first = std::max(1, static_cast<int>(std::ceil(lo / binHz)));
        const int last = std::min(half, static_cast<int>(std::floor(hi / binHz)));
        for (int k = b.first; k <= last; ++k)
        {
            const double f = k * binHz;
            double w = f <= c ? (f - lo) / (c - lo) : (j + 1 < centres.size() ? (hi - f) / (hi - c) : 1.0);
            w = std::clamp(w, 0.0, 1.0);
            b.weights.push_back(static_cast<float>(w));
        }
        if (b.weights.empty())
        {
            b.first = std::min(half, std::max(1, static_cast<int>(std::lround(c / binHz))));
            b.weights.push_back(1.0f);
        }
        // How much a noise's level in a cell of this band varies: a power
        // summed over B independent bins and F independent frames is a
        // chi-square variable with 2BF degrees of freedom, whose level in dB
        // has a standard deviation of about 4.34 * sqrt(2 / (2BF)). Hann
        // bins next to each other are correlated (about 1.5 bins make one
        // independent value), frames half overlapping (1.5 frames apart make
        // one) and smoothed over 2r + 1 frames with triangular weights.
        double sum = 0.0, sumSq = 0.0;
        for (float w : b.weights)
        {
            sum += w;
            sumSq += static_cast<double>(w) * w;
        }
        const double bins = std::max(1.0, sum * sum / sumSq / 1.5);
        const double frames = 1.0 + 0.5 * plan.smoothRadius * 1.5;
        const double deviation = 4.34 * std::sqrt(1.0 / (bins * frames));
        b.tolerance = static_cast<float>(std::sqrt(2.0) * deviation); // of a difference of two
        r.bands.push_back(std::move(b));
    }
    return r;
}

std::shared_ptr<const Layout> makeLayout(double rate, int span)
{
    auto layout = std::make_shared<Layout>();
    layout->rate = rate;
    layout->span = std::max(span, 1);
    for (const auto& plan : kPlans)
        layout->res.push_back(makeResolution(plan, rate, layout->span));
    const auto& p = layout->res[kPitchResolution];
    const double binHz = rate / p.size;
    layout->pitchLo = std::max(2, static_cast<int>(std::floor(kPitchLow / binHz)));
    layout->pitchHi = std::max(layout->pitchLo + 2, std::min(p.size / 2 - 2, static_cast<int>(std::ceil(kPitchHigh / binHz))));
    const auto& w = layout->res[kSweepResolution];
    const double sweepBinHz = rate / w.size;
    layout->sweepLo = std::max(1, static_cast<int>(std::floor(kSweepLow / sweepBinHz)));
    layout->sweepHi = std::max(layout->sweepLo + 1, std::min(w.size / 2, static_cast<int>(std::ceil(kSweepHigh / sweepBinHz))));
    layout->sweepFrames = std::min(w.frames, static_cast<int>(kSweepSeconds * rate / w.hop) + 1);
    return layout;
}

float toDb(double power, double ref, float floorDb)
{
    const double floorPower = std::pow(10.0, 0.1 * floorDb);
    return static_cast<float>(10.0 * std::log10(power / ref + floorPower));
}

// The analysis proper: every resolution's band powers in dB, the envelope and
// the pitch track, from the signal x read from `onset` on.
Features analyse(const std::vector<float>& x, int onset, std::shared_ptr<const Layout> layout)
{
    Features f;
    f.layout = layout;
    f.onset = onset;
    f.seconds = layout->span / layout->rate;
    const Layout& L = *layout;
    const int len = static_cast<int>(x.size());

    std::vector<std::vector<double>> bandPower(L.res.size());
    std::vector<double> framePower; // total power of the envelope resolution's frames
    std::vector<double> peakPower;  // the pitch resolution's strongest partial per frame
    std::vector<double> peakBin;
    std::vector<double> meanPower;
    std::vector<double> totalPower;
    std::vector<double> sweepPower; // the sweep resolution's low partials per frame ...
    std::vector<double> sweepLog;   // ... and their power-weighted mean log2 frequency

    for (size_t r = 0; r < L.res.size(); ++r)
    {
        const Resolution& R = L.res[r];
        FftScratch& fft = scratchFor(R.size);
        const int half = R.size / 2;
        const int nb = static_cast<int>(R.bands.size());
        auto& bp = bandPower[r];
        bp.assign(static_cast<size_t>(R.frames * nb), 0.0);
        for (int k = 0; k < R.frames; ++k)
        {
            const int start = onset + k * R.hop - half;
            for (int i = 0; i < R.size; ++i)
            {
                const int t = start + i;
                fft.in[i] = (t >= 0 && t < len) ? R.window[static_cast<size_t>(i)] * x[static_cast<size_t>(t)] : 0.0f;
            }
            fft.execute();
            float* power = fft.power.data();
            for (int i = 0; i <= half; ++i)
                power[i] = fft.out[i][0] * fft.out[i][0] + fft.out[i][1] * fft.out[i][1];
            for (int b = 0; b < nb; ++b)
            {
                const Band& band = R.bands[static_cast<size_t>(b)];
                double s = 0.0;
                for (size_t i = 0; i < band.weights.size(); ++i)
                    s += static_cast<double>(band.weights[i]) * power[band.first + static_cast<int>(i)];
                bp[static_cast<size_t>(k * nb + b)] = s * R.scale;
            }
            if (static_cast<int>(r) == kEnvelopeResolution)
            {
                double s = 0.0;
                for (int i = 1; i <= half; ++i)
                    s += power[i];
                framePower.push_back(s * R.scale);
            }
            if (static_cast<int>(r) == kSweepResolution && k < L.sweepFrames)
            {
                const double binHz = L.rate / R.size;
                double sum = 0.0, weighted = 0.0;
                for (int i = L.sweepLo; i <= L.sweepHi; ++i)
                {
                    sum += power[i];
                    weighted += static_cast<double>(power[i]) * std::log2(i * binHz);
                }
                sweepPower.push_back(sum * R.scale);
                sweepLog.push_back(sum > 0.0 ? weighted / sum : std::log2(kSweepLow));
            }
            if (static_cast<int>(r) == kPitchResolution)
            {
                int best = L.pitchLo;
                for (int i = L.pitchLo; i <= L.pitchHi; ++i)
                    if (power[i] > power[best])
                        best = i;
                // The partial's neighbourhood (a fifth of its frequency or 10
                // bins on either side, without its own main lobe): how far it
                // stands out of it tells a partial from a peak of a noise.
                const int reach = std::max(10, best / 5);
                double sum = 0.0;
                int count = 0;
                for (int i = std::max(1, best - reach); i <= std::min(half, best + reach); ++i)
                    if (std::abs(i - best) > 2)
                    {
                        sum += power[i];
                        ++count;
                    }
                // The peak's position between bins from a parabola through
                // the log powers around it.
                double offset = 0.0;
                const double a = std::log(power[best - 1] + 1e-30);
                const double b = std::log(power[best] + 1e-30);
                const double c = std::log(power[best + 1] + 1e-30);
                const double d = a - 2.0 * b + c;
                if (d < 0.0)
                    offset = std::clamp(0.5 * (a - c) / d, -0.5, 0.5);
                peakPower.push_back(power[best] * R.scale);
                peakBin.push_back(best + offset);
                meanPower.push_back(sum / std::max(count, 1) * R.scale);
                double total = 0.0;
                for (int i = 1; i <= half; ++i)
                    total += power[i];
                totalPower.push_back(total * R.scale);
            }
        }
    }

    // The loudness reference: the loudest frame of the envelope resolution.
    double ref = 1e-30;
    for (double p : framePower)
        ref = std::max(ref, p);

    f.cells.resize(L.res.size());
    for (size_t r = 0; r < L.res.size(); ++r)
    {
        const Resolution& R = L.res[r];
        const int nb = static_cast<int>(R.bands.size());
        const auto& bp = bandPower[r];
        auto& cells = f.cells[r];
        cells.resize(bp.size());
        // Each band's power smoothed over its neighbouring frames with
        // triangular weights (1 2 1, or 1 2 3 2 1 for the attack's short
        // frames): a noise band's level becomes a statistic of several frames.
        const int radius = R.smoothRadius;
        for (int k = 0; k < R.frames; ++k)
        {
            for (int b = 0; b < nb; ++b)
            {
                double s = 0.0, w = 0.0;
                for (int j = -radius; j <= radius; ++j)
                {
                    const int kk = std::clamp(k + j, 0, R.frames - 1);
                    const double wj = radius + 1 - std::abs(j);
                    s += wj * bp[static_cast<size_t>(kk * nb + b)];
                    w += wj;
                }
                cells[static_cast<size_t>(k * nb + b)] = toDb(s / w, ref, kFloorDb);
            }
        }
    }

    f.envelope.resize(framePower.size());
    for (size_t k = 0; k < framePower.size(); ++k)
        f.envelope[k] = std::max(toDb(framePower[k], ref, kFloorDb), kEnvelopeFloorDb);

    // The pitch track, every frame whose partial is within 30 dB of the
    // strongest counting fully (the settled pitch of a long tail as much as
    // the sweep), fading out by 45 dB; and the tonality: how far the partial
    // stands out of its neighbourhood (10 dB: a noise, 20 dB: a tone).
    const auto& P = L.res[kPitchResolution];
    double strongest = 1e-30;
    for (double p : peakPower)
        strongest = std::max(strongest, p);
    f.pitch.resize(peakPower.size());
    f.pitchWeight.resize(peakPower.size());
    double tonalSum = 0.0, weightSum = 0.0;
    for (size_t k = 0; k < peakPower.size(); ++k)
    {
        const double hz = peakBin[k] * L.rate / P.size;
        f.pitch[k] = static_cast<float>(std::log2(std::max(hz, 1.0)));
        const double levelDb = 10.0 * std::log10(peakPower[k] / strongest + 1e-12);
        const double w = std::clamp((levelDb + 45.0) / 15.0, 0.0, 1.0);
        f.pitchWeight[k] = static_cast<float>(w);
        // A partial counts as tonal when it stands out of its range and
        // carries a fair share of the frame (-10 dB: fully, -30 dB: not).
        const double standOut = 10.0 * std::log10((peakPower[k] + 1e-30) / (meanPower[k] + 1e-30));
        const double share = 10.0 * std::log10((peakPower[k] + 1e-30) / (totalPower[k] + 1e-30));
        tonalSum += w * std::clamp((standOut - 10.0) / 10.0, 0.0, 1.0) * std::clamp((share + 30.0) / 20.0, 0.0, 1.0);
        weightSum += w;
    }
    double loudestSweep = 1e-30;
    for (double p : sweepPower)
        loudestSweep = std::max(loudestSweep, p);
    f.sweep.resize(sweepPower.size());
    f.sweepWeight.resize(sweepPower.size());
    for (size_t k = 0; k < sweepPower.size(); ++k)
    {
        f.sweep[k] = static_cast<float>(sweepLog[k]);
        const double levelDb = 10.0 * std::log10(sweepPower[k] / loudestSweep + 1e-12);
        f.sweepWeight[k] = static_cast<float>(std::clamp((levelDb + 45.0) / 15.0, 0.0, 1.0));
    }

    // A noise shows a stray partial now and then: below a tenth the target
    // counts as untuned, from half on as fully tonal.
    const double tonal = weightSum > 0.0 ? tonalSum / weightSum : 0.0;
    f.tonality = static_cast<float>(std::clamp((tonal - 0.1) / 0.4, 0.0, 1.0));
    return f;
}

// Mean difference of two cell grids in dB, each cell weighed by how loud it
// is in the louder of the two (a cell at the peak counts five times one 60
// dB below it). A difference d in a band whose noise levels typically differ
// by t counts as sqrt(d^2 + t^2) - t: about d - t when d is large, and
// quadratically little while d is within what two noises differ by; so
// noise bands count for their level, not for their realisation, and the
// distance stays smooth near a match.
float cellDistance(const std::vector<float>& a, const std::vector<float>& b, const Resolution& R)
{
    const size_t nb = R.bands.size();
    double sum = 0.0, weights = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
    {
        const float loud = std::max(a[i], b[i]);
        const double w = 0.2 + 0.8 * std::clamp((loud + 60.0) / 60.0, 0.0, 1.0);
        const double t = R.bands[i % nb].tolerance;
        const double d = static_cast<double>(a[i]) - b[i];
        sum += w * (std::sqrt(d * d + t * t) - t);
        weights += w;
    }
    return weights > 0.0 ? static_cast<float>(sum / weights / 10.0) : 0.0f;
}

} // namespace

int findOnset(const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float s : samples)
        peak = std::max(peak, std::fabs(s));
    if (!(peak > 0.0f))
        return 0;
    const float threshold = kOnsetRatio * peak;
    for (size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) >= threshold)
            return static_cast<int>(i);
    return 0;
}

Features analyseTarget(const Target& target)
{
    // The target's length after its onset and a quarter more (at least
    // 50 ms) of the silence after its end, so that a candidate that rings
    // on after the target has ended is heard doing so.
    const int onset = findOnset(target.samples);
    const double rate = target.sampleRate;
    const int length = static_cast<int>(target.samples.size()) - onset;
    const int after = std::max(length / 4, static_cast<int>(kSilenceAfterSeconds * rate));
    const int span = std::min(length + after, static_cast<int>(kMaxHitSeconds * rate));
    return analyse(target.samples, onset, makeLayout(rate, span));
}

Features analyseLike(const std::vector<float>& samples, const Features& target)
{
    return analyse(samples, findOnset(samples), target.layout);
}

DistanceParts distanceParts(const Features& t, const Features& c)
{
    DistanceParts d {};
    float* parts[] = { &d.attack, &d.body, &d.tail, &d.longTail };
    for (size_t r = 0; r < t.cells.size() && r < 4; ++r)
        *parts[r] = kResolutionWeights[r] * cellDistance(t.cells[r], c.cells[r], t.layout->res[r]);

    // The envelope over the frames where either sound is above its floor.
    double env = 0.0;
    int audible = 0;
    for (size_t k = 0; k < t.envelope.size() && k < c.envelope.size(); ++k)
    {
        if (t.envelope[k] <= kEnvelopeFloorDb && c.envelope[k] <= kEnvelopeFloorDb)
            continue;
        const double d = static_cast<double>(t.envelope[k]) - c.envelope[k];
        env += std::sqrt(d * d + kEnvelopeTolerance * kEnvelopeTolerance) - kEnvelopeTolerance;
        ++audible;
    }
    d.envelope = audible > 0 ? kEnvelopeWeight * static_cast<float>(env / audible / 10.0) : 0.0f;

    // Pitch: semitones apart, at most an octave per frame, where the target sounds.
    double pitch = 0.0, weights = 0.0;
    for (size_t k = 0; k < t.pitch.size() && k < c.pitch.size(); ++k)
    {
        const double w = t.pitchWeight[k];
        if (w <= 0.0)
            continue;
        const double apart = c.pitchWeight[k] > 0.0 ? std::min(12.0 * std::fabs(t.pitch[k] - c.pitch[k]), 12.0) : 12.0;
        pitch += w * apart;
        weights += w;
    }
    d.pitch = weights > 0.0 ? kPitchWeight * t.tonality * static_cast<float>(pitch / weights / 10.0) : 0.0f;

    // The sweep: semitones apart where the target's low partials sound.
    double sweep = 0.0, sweepWeights = 0.0;
    for (size_t k = 0; k < t.sweep.size() && k < c.sweep.size(); ++k)
    {
        const double w = t.sweepWeight[k];
        if (w <= 0.0)
            continue;
        sweep += w * std::min(12.0 * std::fabs(t.sweep[k] - c.sweep[k]), 12.0);
        sweepWeights += w;
    }
    d.sweep = sweepWeights > 0.0 ? kSweepWeight * t.tonality * static_cast<float>(sweep / sweepWeights / 10.0) : 0.0f;

    d.total = d.attack + d.body + d.tail + d.longTail + d.envelope + d.pitch + d.sweep;
    return d;
}

float distance(const Features& target, const Features& candidate)
{
    return distanceParts(target, candidate).total;
}

float distance(const Target& target, const std::vector<float>& samples)
{
    const Features t = analyseTarget(target);
    return distance(t, analyseLike(samples, t));
}

} // namespace kvmatch
