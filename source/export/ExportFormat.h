#pragma once
// The format exports are written in: the one setting the editor's Format menu,
// the saved state and the command line's --rate, --bits, --audio and --mono
// share, and what it makes of each file.
//
//   sample rate   44.1, 48, 88.2 or 96 kHz, or the host's rate; the hits are
//                 rendered at that rate (the engine is rate-independent), never
//                 resampled
//   sample format 16-bit integer with TPDF dither, 24-bit integer, 32-bit float
//   file type     WAV, AIFF or FLAC (FLAC holds integers only: 16 or 24 bits)
//   channels      stereo, or mono for every sound that is centred: an
//                 instrument whose pan reads "C" is written as one channel,
//                 the mean of left and right; one panned off the centre stays
//                 stereo, so no export loses its pan
//
// The default is 48 kHz, 24-bit, WAV, stereo: the files every export wrote
// before the setting existed.
// Threads: any; everything here is pure.

#include "model/Catalogue.h"

#include <juce_core/juce_core.h>

namespace kvexport
{

enum class FileType
{
    wav,
    aiff,
    flac
};

// The rates the Format menu offers, in Hz.
inline constexpr int kExportRates[] = { 44100, 48000, 88200, 96000 };
// A setting's rate that follows the host: the processor's sample rate when the
// export starts (kDefaultRate while no audio device or host has set one).
constexpr int kHostRate = 0;
constexpr int kDefaultRate = 48000;
// The rates a file may be rendered and written at: the host's rate and the
// command line's render and play take any of them.
constexpr int kMinRate = 8000;
constexpr int kMaxRate = 384000;

// |pan| below this reads "C" on the pan knob: the sound is centred.
constexpr float kCentredPan = 0.01f;

// The export setting.
struct ExportFormat
{
    int rate = kDefaultRate;       // Hz; kHostRate follows the host (resolve before exporting)
    int bits = 24;                 // 16: integer, TPDF-dithered; 24: integer; 32: IEEE float
    FileType type = FileType::wav;
    bool mono = false;             // one channel for every centred sound

    bool operator==(const ExportFormat& o) const
    {
        return rate == o.rate && bits == o.bits && type == o.type && mono == o.mono;
    }
    bool operator!=(const ExportFormat& o) const { return !(*this == o); }
};

// One file as the writer writes it (AudioWriter.h).
struct AudioFileFormat
{
    double sampleRate = kDefaultRate;
    int bits = 24;                 // as ExportFormat::bits
    FileType type = FileType::wav;
    int channels = 2;              // 2: left and right; 1: their mean
};

// "WAV", "AIFF", "FLAC": as the Format menu and messages name them.
juce::String typeName(FileType type);
// "wav", "aiff", "flac": the command line's --audio values and the state's words.
juce::String typeId(FileType type);
// A type from its id, any case; "aif" is AIFF too. False for anything else.
bool parseType(const juce::String& text, FileType& type);
// ".wav", ".aif", ".flac".
juce::String extension(FileType type);
// The type a file name's extension names (".wav", ".aif", ".aiff", ".flac",
// any case); false for any other name.
bool typeOfFileName(const juce::String& name, FileType& type);

// Why a setting cannot be written ("" when it can): a rate outside
// kMinRate .. kMaxRate (kHostRate is fine), bits other than 16, 24 or 32, and
// 32-bit float in FLAC, which holds integer samples only.
juce::String checkFormat(const ExportFormat& format);
// The setting made writable: a rate out of range or bits not offered become
// the default's, and FLAC at 32 bits becomes 24-bit FLAC.
ExportFormat limited(ExportFormat format);

// The setting with kHostRate replaced by hostRate (rounded to whole Hz), or by
// kDefaultRate when hostRate is not a rate a file can be written at.
ExportFormat resolved(ExportFormat format, double hostRate);

// "44.1 kHz", "48 kHz", "96 kHz", "22.05 kHz".
juce::String rateText(int rate);
// "16-bit", "24-bit", "32-bit float".
juce::String bitsText(int bits);
// "48 kHz · 24-bit · WAV", "44.1 kHz · 16-bit · FLAC · mono"; a setting that
// follows the host reads "Host 48 kHz · ..." with hostRate resolved.
juce::String describe(const ExportFormat& format, double hostRate = 0.0);

// Whether inst's sound in snapshot is centred (its pan reads "C").
bool isCentred(const kv::KitParams& snapshot, int inst);
// The file format of a sound exported with a resolved setting; centred says
// whether the sound is (mono applies to centred sounds only).
AudioFileFormat fileFormat(const ExportFormat& format, bool centred);
// The same for inst's sound in snapshot.
AudioFileFormat fileFormat(const ExportFormat& format, const kv::KitParams& snapshot, int inst);

} // namespace kvexport
