#pragma once
// The one WAV writer of every export: the processor's exports, the editor's
// drag-out, the command line's render, play and export, and the sampler
// instruments. A file is written to a hidden temporary sibling and renamed
// into place once complete, so a file is either whole or absent, and an
// existing file is only ever replaced by a complete one.
// Threads: any; several files may be written at once.

#include "render/RenderHit.h"

#include <juce_core/juce_core.h>

namespace kvexport
{

struct WavFormat
{
    double sampleRate = 48000.0;
    int bits = 24; // 16 or 24: integer PCM (clipped to -1..+1); 32: IEEE float
};

// -0.3 dBFS as a linear peak, 10^(-0.3 / 20): the peak of a normalised export.
constexpr float kNormalisedPeak = 0.96605086f;
// Peaks at or below this count as silence and are never scaled up.
constexpr float kSilentPeak = 0.0001f;

// The largest magnitude of any sample in either channel.
float peakOf(const kv::Rendered& hit);
// The factor that brings peak to kNormalisedPeak; 1 for a silent peak.
float normaliseGain(float peak);

// Writes hit, each sample multiplied by gain, as a stereo WAV without
// metadata. Creates missing parent folders. Returns false, with the reason in
// error when given, when the file could not be written whole; file is then
// as it was before (a folder of that name is never touched).
bool writeWav(const juce::File& file, const kv::Rendered& hit, const WavFormat& format = {}, float gain = 1.0f,
              juce::String* error = nullptr);

// Reads a stereo WAV (as writeWav writes it) back into hit; false when the
// file is not one.
bool readWav(const juce::File& file, kv::Rendered& hit);

} // namespace kvexport
