// The figures' own measures (see MatchMeasures.h).

#include "MatchMeasures.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace kvbench
{

namespace
{

// Onset threshold in dB relative to the sound's peak: -20 dB gives a factor of 0.1, so the onset
// is the first sample whose magnitude reaches a tenth of the peak.
constexpr double kOnsetDb = -20.0;
// At 48 kHz this is 96 samples kept ahead of each onset.
constexpr double kPreOnsetSeconds = 0.002;
// Silence added after the target's own length: 12000 samples at 48 kHz.
constexpr double kTailSeconds = 0.25;
// Power floor relative to the loudest value: -80 dB is a factor of 1e-8 on power.
constexpr double kFloorDb = -80.0;

// Power spectra of windowed frames: FFTW in double precision, one plan per
// size, made under a mutex (FFTW's planner is not thread-safe) and executed
// on buffers of the caller's.
class Spectra
{
public:
    // The input buffer holds n real samples and the output buffer n/2 + 1 complex bins, which is
    // the size an r2c transform of length n produces.
    explicit Spectra(int size) : n(size), in(fftw_alloc_real(static_cast<size_t>(size))), out(fftw_alloc_complex(static_cast<size_t>(size / 2 + 1)))
    {
        // The lock is static, so it is shared by every Spectra on every thread. Only plan creation
        // needs it, because power() runs an existing plan on this object's own buffers.
        static std::mutex planning;
        std::lock_guard<std::mutex> lock(planning);
        plan = fftw_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    }
    ~Spectra()
    {
        {
            // Destroying a plan is serialised through a second static lock that all Spectra
            // destructors share. The buffers are freed afterwards, outside that lock.
            static std::mutex destroying;
            std::lock_guard<std::mutex> lock(destroying);
            fftw_destroy_plan(plan);
        }
        fftw_free(in);
        fftw_free(out);
    }
    Spectra(const Spectra&) = delete;
    Spectra& operator=(const Spectra&) = delete;

    // |X(k)|² for k = 0 .. n/2 of x[start .. start + window) times `shape`,
    // zero-padded to n (samples outside x count as 0).
    void power(const std::vector<float>& x, long start, const std::vector<double>& shape, std::vector<double>& p)
    {
        // The window's length sets how many samples are taken. For i from window up to n, the
        // input stays zero, which is the zero-padding.
        const long window = static_cast<long>(shape.size());
        for (int i = 0; i < n; ++i)
        {
            const long t = start + i;
            // A negative start (centred frames) or a frame running past x's end reads zeros, so
            // frames at both edges need no special case.
            in[i] = i < window && t >= 0 && t < static_cast<long>(x.size()) ? shape[static_cast<size_t>(i)] * x[static_cast<size_t>(t)] : 0.0;
        }
        fftw_execute_dft_r2c(plan, in, out);
        // Only bins 0 to n/2 are kept. For a real input the other bins mirror these, so for n =
        // 2048 this gives 1025 powers.
        p.resize(static_cast<size_t>(n / 2 + 1));
        for (int k = 0; k <= n / 2; ++k)
            p[static_cast<size_t>(k)] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    }

    const int n;

private:
    double* in;
    fftw_complex* out;
    fftw_plan plan;
};

// The cache is thread_local, so each thread builds and reuses its own Spectra for each size. No
// buffers are shared between threads, and the objects last until the thread ends.
Spectra& spectra(int size)
{
    thread_local std::map<int, std::unique_ptr<Spectra>> s;
    auto& p = s[size];
    if (!p)
        p = std::make_unique<Spectra>(size);
    return *p;
}

std::vector<double> hann(int length)
{
    // The periodic Hann window (as torch.hann_window, which the paper's code uses).
    std::vector<double> w(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        w[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / length);
    return w;
}

std::vector<double> hamming(int length)
{
    std::vector<double> w(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        w[static_cast<size_t>(i)] = 0.54 - 0.46 * std::cos(2.0 * M_PI * i / (length - 1));
    return w;
}

// Frames of `window` samples every `hop`, centred as torch.stft's center=True
// does (the first frame centred on sample 0), over the whole signal.
int frameCount(size_t length, int hop)
{
    // With centred frames the count depends only on length and hop. For example, 48000 samples
    // with hop 512 give 1 + 93 = 94 frames; the last frame is centred near the end and padded with
    // zeros.
    return 1 + static_cast<int>(length / static_cast<size_t>(hop));
}

long onsetOf(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x)
        peak = std::max(peak, std::fabs(v));
    // The threshold is peak × 10^(-20/20) = 0.1 × peak.
    const float threshold = peak * static_cast<float>(std::pow(10.0, kOnsetDb / 20.0));
    // For an all-zero signal the peak > 0 test never passes, so the onset falls back to sample 0.
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) >= threshold && peak > 0.0f)
            return static_cast<long>(i);
    return 0;
}

double melOf(double hz)
{
    // HTK mel scale: 700 Hz maps to 2595 × log10(2), about 781 mel. hzOfMel below is its exact
    // inverse.
    return 2595.0 * std::log10(1.0 + hz / 700.0);
}

double hzOfMel(double m)
{
    return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0);
}

} // namespace

double Measures::counted(int i) const
{
    // Indices 0 to 2 pick the first three measures. Index 3, and any other value, falls to the
    // decay error.
    switch (i)
    {
    case 0: return mfcc;
    case 1: return sc + logMag;
    case 2: return lsd;
    default: return decay;
    }
}

void prepare(std::vector<float>& target, std::vector<float>& candidate, double rate)
{
    // From 2 ms before each onset (silence where a sound starts sooner).
    const long pre = static_cast<long>(kPreOnsetSeconds * rate);
    // ta and ca may be negative when a sound's onset is less than 2 ms in. The indices before 0
    // then read as silence in the loop below.
    const long ta = onsetOf(target) - pre, ca = onsetOf(candidate) - pre;
    // Example: a 28800-sample target with its onset at sample 0 has ta = -96, so at 48 kHz the
    // length is 28896 + 12000 = 40896. The candidate is cut or padded to that same length.
    const size_t length = static_cast<size_t>(static_cast<long>(target.size()) - ta) + static_cast<size_t>(kTailSeconds * rate);
    std::vector<float> t(length, 0.0f), c(length, 0.0f);
    for (size_t i = 0; i < length; ++i)
    {
        const long a = ta + static_cast<long>(i), b = ca + static_cast<long>(i);
        if (a >= 0 && a < static_cast<long>(target.size()))
            t[i] = target[static_cast<size_t>(a)];
        if (b >= 0 && b < static_cast<long>(candidate.size()))
            c[i] = candidate[static_cast<size_t>(b)];
    }
    // Each sound is divided by its own RMS, so a gain difference between the two disappears. A
    // silent sound (RMS 0) is left as it is rather than divided by zero.
    for (auto* x : { &t, &c })
    {
        double sum = 0.0;
        for (float v : *x)
            sum += static_cast<double>(v) * v;
        const double rms = std::sqrt(sum / static_cast<double>(length));
        if (rms > 0.0)
            for (float& v : *x)
                v = static_cast<float>(v / rms);
    }
    target = std::move(t);
    candidate = std::move(c);
}

double mfccDistance(const std::vector<float>& a, const std::vector<float>& b, double rate)
{
    constexpr int kFilters = 40, kCoefficients = 12;
    // At 48 kHz the window is 1200 samples and the hop 480. The loop below doubles n from 64 to
    // 2048, the first power of two that holds a window.
    const int window = static_cast<int>(std::lround(0.025 * rate)), hop = static_cast<int>(std::lround(0.010 * rate));
    int n = 64;
    while (n < window)
        n *= 2;
    Spectra& fft = spectra(n);
    const auto shape = hamming(window);

    // Triangular filters, evenly spaced on the mel scale from 0 to rate / 2.
    std::vector<std::vector<double>> filters(kFilters, std::vector<double>(static_cast<size_t>(n / 2 + 1), 0.0));
    // Forty-two mel points, evenly spaced from 0 to melOf(rate/2), bound the 40 filters. Filter m
    // rises from point m to its peak at point m+1 and falls to zero at point m+2.
    const double top = melOf(rate / 2.0);
    for (int m = 0; m < kFilters; ++m)
    {
        const double l = hzOfMel(top * m / (kFilters + 1)), c = hzOfMel(top * (m + 1) / (kFilters + 1)),
                     r = hzOfMel(top * (m + 2) / (kFilters + 1));
        for (int k = 0; k <= n / 2; ++k)
        {
            // f is the centre frequency of FFT bin k, i.e. k × rate / n. At 48 kHz with n = 2048,
            // bin 1 is about 23.4 Hz.
            const double f = k * rate / n;
            filters[static_cast<size_t>(m)][static_cast<size_t>(k)] = f > l && f < c ? (f - l) / (c - l) : f >= c && f < r ? (r - f) / (r - c) : 0.0;
        }
    }

    const auto logMel = [&](const std::vector<float>& x) {
        std::vector<float> emphasised(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            emphasised[i] = x[i] - (i > 0 ? 0.97f * x[i - 1] : 0.0f);
        std::vector<std::vector<double>> e;
        std::vector<double> p;
        // Only whole windows are taken, starting at sample 0 with no centring. A signal shorter
        // than one window still gets one frame, zero-padded.
        const int frames = x.size() >= static_cast<size_t>(window) ? 1 + static_cast<int>((x.size() - static_cast<size_t>(window)) / static_cast<size_t>(hop)) : 1;
        for (int f = 0; f < frames; ++f)
        {
            fft.power(emphasised, static_cast<long>(f) * hop, shape, p);
            std::vector<double> bands(kFilters, 0.0);
            for (int m = 0; m < kFilters; ++m)
                for (int k = 0; k <= n / 2; ++k)
                    bands[static_cast<size_t>(m)] += filters[static_cast<size_t>(m)][static_cast<size_t>(k)] * p[static_cast<size_t>(k)];
            e.push_back(std::move(bands));
        }
        return e;
    };
    // Each signal's log energies floored 80 dB below its own loudest (so
    // that a gain stays in c0 alone).
    const auto floored = [](std::vector<std::vector<double>> e) {
        double loudest = 0.0;
        for (const auto& f : e)
            for (double v : f)
                loudest = std::max(loudest, v);
        // The 1e-30 lower bound keeps the log finite when a signal is entirely silent and its
        // loudest energy is 0.
        const double floor = std::max(loudest * std::pow(10.0, kFloorDb / 10.0), 1e-30);
        for (auto& f : e)
            for (double& v : f)
                v = std::log(std::max(v, floor));
        return e;
    };
    const auto ea = floored(logMel(a)), eb = floored(logMel(b));

    const auto cepstrum = [&](const std::vector<double>& bands) {
        std::vector<double> c(kCoefficients, 0.0);
        // q starts at 1, so c0, the frame's level, is never computed. That is why a gain, which
        // shifts every log energy by the same amount, cannot change the distance.
        for (int q = 1; q <= kCoefficients; ++q)
        {
            double sum = 0.0;
            for (int m = 0; m < kFilters; ++m)
                sum += bands[static_cast<size_t>(m)] * std::cos(M_PI * q * (m + 0.5) / kFilters);
            // The sqrt(2/40) factor is the orthonormal DCT-II scaling for coefficients q ≥ 1.
            c[static_cast<size_t>(q - 1)] = sum * std::sqrt(2.0 / kFilters);
        }
        return c;
    };
    // Only frames present in both sounds are compared. After prepare both sounds have the same
    // length, so the counts are equal.
    const size_t frames = std::min(ea.size(), eb.size());
    double total = 0.0;
    for (size_t f = 0; f < frames; ++f)
    {
        const auto ca = cepstrum(ea[f]), cb = cepstrum(eb[f]);
        double d = 0.0;
        for (int q = 0; q < kCoefficients; ++q)
            d += (ca[static_cast<size_t>(q)] - cb[static_cast<size_t>(q)]) * (ca[static_cast<size_t>(q)] - cb[static_cast<size_t>(q)]);
        total += std::sqrt(d);
    }
    return frames > 0 ? total / static_cast<double>(frames) : 0.0;
}

void stftLoss(const std::vector<float>& a, const std::vector<float>& b, double& sc, double& logMag)
{
    constexpr int kResolutions[3][3] = { { 512, 50, 240 }, { 1024, 120, 600 }, { 2048, 240, 1200 } }; // fft, hop, window
    sc = logMag = 0.0;
    for (const auto& res : kResolutions)
    {
        const int n = res[0], hop = res[1], window = res[2];
        Spectra& fft = spectra(n);
        const auto shape = hann(window);
        // torch.stft pads a window shorter than the FFT to n on both sides
        // alike, and centres each frame on its sample.
        const long offset = -(n / 2) + (n - window) / 2;
        double diff = 0.0, norm = 0.0, logSum = 0.0;
        long cells = 0;
        std::vector<double> pa, pb;
        // The frame count comes from a alone. b is read as zeros wherever it is shorter.
        const int frames = frameCount(a.size(), hop);
        for (int f = 0; f < frames; ++f)
        {
            fft.power(a, static_cast<long>(f) * hop + offset, shape, pa);
            fft.power(b, static_cast<long>(f) * hop + offset, shape, pb);
            for (size_t k = 0; k < pa.size(); ++k)
            {
                // Flooring the power at 1e-14 floors the magnitude at 1e-7, so the log below stays
                // finite on silent bins.
                const double ma = std::sqrt(std::max(pa[k], 1e-14)), mb = std::sqrt(std::max(pb[k], 1e-14)); // |S| >= 1e-7
                diff += (ma - mb) * (ma - mb);
                norm += ma * ma;
                logSum += std::fabs(std::log(ma) - std::log(mb));
                ++cells;
            }
        }
        // The spectral convergence for this resolution is the square root of the summed squared
        // differences over the summed squared target magnitudes, across all frames and bins. It is
        // 0 when the target is silent.
        sc += norm > 0.0 ? std::sqrt(diff / norm) : 0.0;
        logMag += cells > 0 ? logSum / static_cast<double>(cells) : 0.0;
    }
    // Dividing by 3 averages each sum over the three resolutions.
    sc /= 3.0;
    logMag /= 3.0;
}

double logSpectralDistance(const std::vector<float>& a, const std::vector<float>& b)
{
    constexpr int kSize = 2048, kHop = 512;
    Spectra& fft = spectra(kSize);
    const auto shape = hann(kSize);
    std::vector<std::vector<double>> sa, sb;
    std::vector<double> p;
    const int frames = frameCount(a.size(), kHop);
    double loudest = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        // The offset of -kSize/2 centres frame f on sample f × 512. Here window and FFT are the
        // same size, so no extra padding is needed.
        fft.power(a, static_cast<long>(f) * kHop - kSize / 2, shape, p);
        for (double v : p)
            loudest = std::max(loudest, v);
        sa.push_back(p);
        fft.power(b, static_cast<long>(f) * kHop - kSize / 2, shape, p);
        sb.push_back(p);
    }
    // The floor is set from the first argument's loudest bin alone and applies to both spectra, so
    // a quiet bin in either sound counts at most 80 dB below that peak.
    const double floor = std::max(loudest * std::pow(10.0, kFloorDb / 10.0), 1e-30);
    double total = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        for (size_t k = 0; k < sa[static_cast<size_t>(f)].size(); ++k)
        {
            // 10 log10 of a power ratio, in dB. A gain g on b gives |20 log10 g| in every bin
            // above the floor, e.g. 6.02 dB for g = 0.5.
            const double d = 10.0 * std::log10(std::max(sa[static_cast<size_t>(f)][k], floor) / std::max(sb[static_cast<size_t>(f)][k], floor));
            sum += d * d;
        }
        total += std::sqrt(sum / static_cast<double>(sa[static_cast<size_t>(f)].size()));
    }
    return frames > 0 ? total / frames : 0.0;
}

double t30(const std::vector<float>& x, double rate)
{
    // Schroeder: the energy still to come from each sample on, in dB re the whole.
    std::vector<double> edc(x.size() + 1, 0.0);
    // Summing backwards makes edc[i] the energy from sample i to the end. edc[x.size()] stays 0,
    // so the curve is non-increasing.
    for (size_t i = x.size(); i-- > 0;)
        edc[i] = edc[i + 1] + static_cast<double>(x[i]) * x[i];
    // The negated test catches both zero energy and NaN, so silence returns 0, meaning undefined.
    if (!(edc[0] > 0.0))
        return 0.0;
    const auto fit = [&](double upper, double lower) {
        double st = 0, sl = 0, stt = 0, stl = 0;
        long n = 0;
        bool reached = false;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double db = 10.0 * std::log10(std::max(edc[i], 1e-300) / edc[0]);
            // The first sample whose curve drops below the lower bound ends the walk. Later
            // samples lie lower still, so none of them could fall in the range.
            if (db < lower)
            {
                reached = true;
                break;
            }
            if (db <= upper)
            {
                const double t = static_cast<double>(i) / rate;
                st += t;
                sl += db;
                stt += t * t;
                stl += t * db;
                ++n;
            }
        }
        // If the curve never reaches the lower bound, or fewer than three points lie in the range,
        // the fit gives 0, meaning undefined.
        if (!reached || n < 3)
            return 0.0;
        // Ordinary least squares slope of dB against seconds. A fall of -120 dB/s, for example,
        // gives a time of 60/120 = 0.5 s.
        const double slope = (n * stl - st * sl) / (n * stt - st * st); // dB per second
        return slope < 0.0 ? -60.0 / slope : 0.0;
    };
    const double t = fit(-5.0, -35.0);
    // The T20 range is tried only when the T30 fit gives nothing usable.
    return t > 0.0 ? t : fit(-5.0, -25.0);
}

double spectralCentroidHz(const std::vector<float>& x, double rate)
{
    constexpr int kSize = 2048, kHop = 512;
    Spectra& fft = spectra(kSize);
    const auto shape = hann(kSize);
    std::vector<double> sum(kSize / 2 + 1, 0.0), p;
    // The power of every centred frame is summed per bin before the centroid is taken. Louder
    // frames therefore weigh more than quiet ones.
    for (int f = 0; f < frameCount(x.size(), kHop); ++f)
    {
        fft.power(x, static_cast<long>(f) * kHop - kSize / 2, shape, p);
        for (size_t k = 0; k < p.size(); ++k)
            sum[k] += p[k];
    }
    double total = 0.0, weighted = 0.0;
    for (size_t k = 0; k < sum.size(); ++k)
    {
        total += sum[k];
        // Bin k stands for k × rate / 2048 Hz. At 48 kHz bin 43 is about 1008 Hz.
        weighted += sum[k] * static_cast<double>(k) * rate / kSize;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

Measures measure(std::vector<float> target, std::vector<float> candidate, double rate)
{
    // Both copies are aligned, cut to the same length and normalised here. Every measure below
    // sees only these prepared copies.
    prepare(target, candidate, rate);
    Measures m;
    m.mfcc = mfccDistance(target, candidate, rate);
    stftLoss(target, candidate, m.sc, m.logMag);
    m.lsd = logSpectralDistance(target, candidate);
    const double tt = t30(target, rate), tc = t30(candidate, rate);
    // Example: T = 0.3 s and T̂ = 0.6 s give 100%. A candidate with no defined decay against a
    // target that has one counts 100%. An undefined target gives 0.
    m.decay = tt > 0.0 && tc > 0.0 ? 100.0 * std::fabs(tc - tt) / tt : tt > 0.0 ? 100.0 : 0.0;
    const double ct = spectralCentroidHz(target, rate), cc = spectralCentroidHz(candidate, rate);
    // Example: centroids of 1000 Hz and 2000 Hz give 12 × |log2 2| = 12 semitones. If either
    // centroid is 0, the result is 0.
    m.centroid = ct > 0.0 && cc > 0.0 ? 12.0 * std::fabs(std::log2(cc / ct)) : 0.0;
    return m;
}

} // namespace kvbench
