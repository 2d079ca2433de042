#pragma once
// The one audio file writer of every export: single hits, round robins, kits,
// drag-outs, the sampler instruments and the command line's render and play.
// It writes WAV (with the framework's WAV writer) and AIFF and FLAC (with
// libsndfile), at any rate from kMinRate to kMaxRate, in one or two channels,
// as 16-bit integers with TPDF dither, 24-bit integers or 32-bit floats
// (ExportFormat.h). No format gets metadata: the files hold the samples and
// what their format needs to play them.
//
// A file is written through kvfiles::PendingFile (files/SafeWrite.h): a hidden
// file beside the target, flushed to disk and only then given its name, so a
// file is either whole or absent; the caller says whether an existing file may
// be replaced, must stay, or leaves the next free name. The file is encoded in
// memory in large pieces (a hit's file in one), so writing it takes a handful
// of system calls.
//
// Samples: each is multiplied by the caller's gain first (peak normalisation);
// a one-channel file takes the mean of left and right. 32-bit files keep the
// samples as they are; 16- and 24-bit files clip them to -1 .. +1, and 16-bit
// files add TPDF dither (two uniform values of +-1/2 LSB each, summed) before
// rounding. The dither comes from a fixed seed, so writing the same samples
// gives the same bytes; digital silence (a sample of exactly 0) stays 0.
//
// Threads: any but the audio thread; several files may be written at once.

#include "ExportFormat.h"
#include "files/SafeWrite.h"
#include "render/RenderHit.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace kvexport
{

// -0.3 dBFS as a linear peak, 10^(-0.3 / 20): the peak of a normalised export.
constexpr float kNormalisedPeak = 0.96605086f;
// Peaks at or below this count as silence and are never scaled up.
constexpr float kSilentPeak = 0.0001f;

// The largest magnitude of any sample the file will hold: of either channel,
// or for a one-channel file of the mean of left and right.
float peakOf(const kv::Rendered& hit, int channels = 2);
// The factor that brings peak to kNormalisedPeak; 1 for a silent peak.
float normaliseGain(float peak);

// Writes hit, each sample multiplied by gain, as a file of format. Creates
// missing parent folders. ifTaken says what happens when the name is taken
// (a folder is never replaced); placed, when given, receives the file's name.
// Returns false, with the reason in error when given, when the file could not
// be written whole; nothing of it is left then, and file is as it was before.
bool writeAudio(const juce::File& file, const kv::Rendered& hit, const AudioFileFormat& format = {}, float gain = 1.0f,
                juce::String* error = nullptr, kvfiles::IfTaken ifTaken = kvfiles::IfTaken::replace,
                juce::File* placed = nullptr);

// A file written block by block, for a render too long to hold (the command
// line's play): the same bytes as writeAudio writes for the same samples,
// through the same pending file. open() starts the hidden file in the
// target's folder (which must exist), write() appends samples, finish()
// completes the file, and commit() flushes it to disk and gives it its name as
// ifTaken says. A writer destroyed before its commit leaves nothing behind.
// One thread at a time.
class AudioFileWriter
{
public:
    AudioFileWriter();
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Errors read "cannot write <target>: <reason>".
    bool open(const juce::File& target, const AudioFileFormat& format, juce::String& error);
    // n samples of each channel, each multiplied by gain.
    bool write(const float* left, const float* right, int n, juce::String& error, float gain = 1.0f);
    bool finish(juce::String& error);
    bool commit(kvfiles::IfTaken ifTaken, juce::String& error, juce::File* placed = nullptr);

private:
    struct State;
    std::unique_ptr<State> state;
};

// What readAudio found in a file.
struct AudioFileInfo
{
    double sampleRate = 0.0;
    int channels = 0;
};

// Reads a WAV, AIFF or FLAC file (through libsndfile) into hit: a one-channel
// file into both channels. False when the file is none of these or holds more
// than two channels.
bool readAudio(const juce::File& file, kv::Rendered& hit, AudioFileInfo* info = nullptr);

} // namespace kvexport
