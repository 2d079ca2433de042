#pragma once
// What the learned first guess hears of a hit: a fixed-length vector of
// features, computed by the same function for the training renders
// (tools/guess) and for a target at match time, so that the model sees both
// alike. Changing what this computes makes the shipped weights stale: run
// `make train` (the weights test says so).
//
//   - a log-mel spectrogram in kGuessSlices stretches of time after the
//     onset (log-spaced: the attack in 10 ms, the tail in 1.6 s), each in
//     kGuessMelBands bands from 30 Hz to 20 kHz, in dB relative to the
//     loudest cell (floored at -90 dB, in units of 30 dB);
//   - the level at kGuessEnvelopePoints log-spaced times from 1 ms to 3 s,
//     relative to the loudest of them, in the same units;
//   - the strongest partial from 25 Hz to 1.5 kHz in the first 15 ms, from
//     40 to 100 ms and from 100 to 300 ms (octaves re 100 Hz, with a flag
//     for "none found"), the spectral centroid of the first 300 ms (octaves
//     re 1 kHz) and the decay time (octaves re 0.3 s).
//
// Threads: any (FFTs through each thread's own scratch).

#include <vector>

namespace kvmatch
{

constexpr int kGuessSlices = 9;
constexpr int kGuessMelBands = 30;
constexpr int kGuessEnvelopePoints = 24;
constexpr int kGuessFeatureCount = kGuessSlices * kGuessMelBands + kGuessEnvelopePoints + 3 * 2 + 2;

// The features of a prepared hit (a Target's samples, a little silence
// before the onset) at its rate. Always kGuessFeatureCount finite values.
std::vector<float> guessFeatures(const std::vector<float>& samples, double sampleRate);

} // namespace kvmatch
