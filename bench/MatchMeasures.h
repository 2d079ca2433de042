#pragma once
// Measures of how close a match is to its target that the search never sees:
// the figures judge the search by these, written here from their published
// definitions, apart from source/match (which must not use them).
//
// Both sounds are first brought to the same footing (prepare):
//   - aligned at their onsets: each is read from 2 ms before the first
//     sample within 20 dB of its peak (not the search's 30 dB onset);
//   - the same length: the target's length after its onset plus 0.25 s of
//     silence, so that a match that rings on after the target has ended is
//     heard doing so; the candidate is cut or padded with silence to it;
//   - loudness normalised: each scaled to unit RMS over that length.
//
// Then:
//   mfcc         mean over frames of the Euclidean distance between MFCC
//                vectors c1..c12 (c0, the frame's level, left out): 25 ms
//                Hamming frames every 10 ms, pre-emphasis 0.97, 40 triangular
//                filters on the HTK mel scale from 0 Hz to half the rate, log
//                filter energies (each sound's floored 80 dB below its loudest),
//                orthonormal DCT-II (Davis & Mermelstein 1980; HTK).
//   sc, logMag   multi-resolution STFT loss (Yamamoto, Song & Kim 2020,
//                Parallel WaveGAN): at FFT sizes 512, 1024 and 2048 with hops
//                50, 120, 240 and Hann windows 240, 600, 1200, the spectral
//                convergence || |S| - |Ŝ| ||_F / || |S| ||_F and the log
//                magnitude distance mean | log|S| - log|Ŝ| | (magnitudes
//                floored at 1e-7), each averaged over the three resolutions.
//   lsd          log-spectral distance in dB: per frame the RMS over
//                frequency of 10 log10(P / P̂), averaged over frames (2048
//                Hann, hop 512; powers floored 80 dB below the target's
//                loudest bin).
//   decay        T30 from Schroeder's backward integration: the energy
//                decay curve in dB, a least-squares line from -5 to -35 dB,
//                extrapolated to 60 dB (ISO 3382); T20 (-5 to -25 dB) where
//                the curve never reaches -35 dB. The error is
//                |T̂ - T| / T in percent.
//   centroid     the spectral centroid (power-weighted mean frequency of the
//                Welch-averaged spectrum, 2048 Hann, hop 512) of each; the
//                error is |log2(ĉ / c)| in semitones (× 12).
//
// Threads: any (FFTW in double precision; plans are made under a mutex).

#include <vector>

namespace kvbench
{

struct Measures
{
    double mfcc = 0, sc = 0, logMag = 0, lsd = 0, decay = 0, centroid = 0;

    // The four whose count decides "beats": MFCC, the STFT loss (sc + logMag,
    // as the paper adds them), LSD and the decay error. The centroid error is
    // shown beside them.
    static constexpr int kCounted = 4;
    double counted(int i) const;
};

// Both sounds aligned, cut and normalised as above; each of a and b is
// replaced.
void prepare(std::vector<float>& target, std::vector<float>& candidate, double rate);

// Every measure of candidate against target (raw sounds; prepare is applied).
Measures measure(std::vector<float> target, std::vector<float> candidate, double rate);

// The pieces on sounds already prepared (for tests: no alignment, no
// normalisation, the same length).
double mfccDistance(const std::vector<float>& a, const std::vector<float>& b, double rate);
void stftLoss(const std::vector<float>& a, const std::vector<float>& b, double& sc, double& logMag);
double logSpectralDistance(const std::vector<float>& a, const std::vector<float>& b);
double t30(const std::vector<float>& x, double rate); // seconds; 0 when undefined
double spectralCentroidHz(const std::vector<float>& x, double rate);

} // namespace kvbench
