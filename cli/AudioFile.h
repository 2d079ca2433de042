#pragma once
// Writing a rendered hit as one audio file, for the commands that name their
// output file (render, match -o).

#include "export/ExportFormat.h"
#include "render/RenderHit.h"

#include <string>

namespace kvcli
{

// The factor that peak-normalises hit as a file of channels channels holds it
// (a mono file holds the mean of left and right) to -0.3 dBFS; 1 for a hit
// whose peak is 0.0001 or below (as every export normalises).
float normalisingGain(const kv::Rendered& hit, int channels);

// Whether path can be written as an audio file: not a folder, in a folder that
// exists (the command line makes no folders for a file). False with a
// one-line reason in error otherwise. writeAudioFile checks the same.
bool checkOutputFile(const std::string& path, std::string& error);

// Writes hit, each sample multiplied by gain, to path in format. The samples
// go to a hidden temporary file beside it, renamed onto path only once
// complete: a failure never leaves a partial file and never replaces an
// existing one. Returns false with a reason in error when the file cannot be
// written.
bool writeAudioFile(const std::string& path, const kv::Rendered& hit, const kvexport::AudioFileFormat& format,
                    float gain, std::string& error);

} // namespace kvcli
