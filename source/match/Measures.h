#pragma once
// Measures of a hit used by the instrument guess (and by tests): the
// strongest partial of a stretch and the spectral centroid. bodyPitch and
// decayTime are declared in Match.h. Threads: any.

#include <vector>

namespace kvmatch
{

// The frequency in Hz of the strongest partial between lowHz and highHz in
// the stretch of `seconds` from `from` (seconds from the first sample); 0
// when the stretch is too short or silent.
double strongestPartial(const std::vector<float>& samples, double sampleRate, double from, double seconds,
                        double lowHz, double highHz);

// The power-weighted mean frequency of the whole sound, in Hz.
double spectralCentroid(const std::vector<float>& samples, double sampleRate);

} // namespace kvmatch
