#pragma once
// Writing a rendered hit as a stereo WAV file with no metadata.

#include "render/RenderHit.h"

#include <string>

namespace kvcli
{

struct WavFormat
{
    int sampleRate = 48000;
    int bits = 24; // 16 or 24: integer PCM; 32: IEEE float
};

// Scales both channels so the larger peak becomes -0.3 dBFS; leaves a hit
// whose peak is 0.0001 or below untouched (as every export normalises).
void peakNormalize(kv::Rendered& hit);

// Whether path can be written as a WAV file: not a folder, in a folder that
// exists (the command line makes no folders for a file). False with a
// one-line reason in error otherwise. writeWavFile checks the same.
bool checkOutputFile(const std::string& path, std::string& error);

// Writes hit, as it is, to path. The samples go to a hidden temporary file
// beside it, renamed onto path only once complete: a failure never leaves a
// partial file and never replaces an existing one. Returns false with a
// reason in error when the file cannot be written.
bool writeWavFile(const std::string& path, const kv::Rendered& hit, const WavFormat& format, std::string& error);

} // namespace kvcli
