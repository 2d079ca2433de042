#pragma once
// The one WAV writer of every export: single hits, round robins, kits,
// drag-outs, the sampler instruments and the command line's render and play.
// A file is written through kvfiles::PendingFile (files/SafeWrite.h): a hidden
// file beside the target, flushed to disk and only then given its name, so a
// file is either whole or absent; the caller says whether an existing file may
// be replaced, must stay, or leaves the next free name. The WAV is encoded in
// memory in large pieces (a hit's file in one), so writing it takes a handful
// of system calls.
// Threads: any but the audio thread; several files may be written at once.

#include "files/SafeWrite.h"
#include "render/RenderHit.h"

#include <juce_core/juce_core.h>

#include <memory>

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
// metadata. Creates missing parent folders. ifTaken says what happens when
// the name is taken (a folder is never replaced); placed, when given,
// receives the file's name. Returns false, with the reason in error when
// given, when the file could not be written whole; nothing of it is left then,
// and file is as it was before.
bool writeWav(const juce::File& file, const kv::Rendered& hit, const WavFormat& format = {}, float gain = 1.0f,
              juce::String* error = nullptr, kvfiles::IfTaken ifTaken = kvfiles::IfTaken::replace,
              juce::File* placed = nullptr);

// A stereo WAV written block by block, for a render too long to hold (the
// command line's play): the same bytes as writeWav writes for the same
// samples, through the same pending file. open() starts the hidden file in
// the target's folder (which must exist), write() appends samples, finish()
// writes the header's sizes, and commit() flushes the file to disk and gives
// it its name as ifTaken says. A writer destroyed before its commit leaves
// nothing behind. One thread at a time.
class WavFileWriter
{
public:
    WavFileWriter();
    ~WavFileWriter();
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Errors read "cannot write <target>: <reason>".
    bool open(const juce::File& target, const WavFormat& format, juce::String& error);
    // n samples of each channel, each multiplied by gain.
    bool write(const float* left, const float* right, int n, juce::String& error, float gain = 1.0f);
    bool finish(juce::String& error);
    bool commit(kvfiles::IfTaken ifTaken, juce::String& error, juce::File* placed = nullptr);

private:
    struct State;
    std::unique_ptr<State> state;
};

// Reads a stereo WAV (as writeWav writes it) back into hit; false when the
// file is not one.
bool readWav(const juce::File& file, kv::Rendered& hit);

} // namespace kvexport
