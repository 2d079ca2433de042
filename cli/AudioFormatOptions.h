#pragma once
// The export format on the command line, for every command that writes audio
// (render, export, generate, variations, match -o, play):
//
//   --rate HZ            the sample rate; the hits are rendered at it
//   --bits 16|24|32      16: integer with TPDF dither, 24: integer, 32: float
//   --audio wav|aiff|flac  the file type (--format already names export's
//                        sampler formats)
//   --mono               one channel for every sound whose pan reads "C"
//
// export, generate, variations and match take the rates the app's Format menu
// offers; render and play, which always took --rate and --bits, take any rate
// from 8000 to 384000 Hz as before. There is no host on the command line, so
// no rate follows one. A command with -o takes the file type from the file's
// name (.wav, .aif, .aiff, .flac) when --audio is not given.

#include "Args.h"
#include "export/ExportFormat.h"

#include <string>
#include <vector>

namespace kvcli
{

// Which rates --rate accepts.
enum class RateChoice
{
    offered, // 44100, 48000, 88200, 96000: the app's Format menu
    any      // kvexport::kMinRate .. kvexport::kMaxRate (render, play)
};

// --rate, --bits, --audio and --mono.
std::vector<OptionDef> audioFormatOptionDefs();
// defs followed by the format options.
std::vector<OptionDef> withAudioFormat(std::vector<OptionDef> defs);

// Reads the format options given into format, leaving the rest of it as it
// is. False with a one-line reason in error for a value that is not accepted
// (the reason lists the accepted ones) and for 32-bit FLAC.
bool parseAudioFormat(const ParsedArgs& a, RateChoice rates, kvexport::ExportFormat& format, std::string& error);

// The file type of the file output names: --audio when given (the name must
// not end in another audio type's extension), otherwise the type its
// extension names, otherwise format's. Sets format.type; false with the
// reason in error when --audio and the name disagree or the type cannot hold
// format's bits.
bool chooseOutputType(const ParsedArgs& a, const std::string& output, kvexport::ExportFormat& format,
                      std::string& error);

// The options' help lines; rates says which --rate takes, fallbackRate names
// its default.
std::string audioFormatHelp(RateChoice rates, const std::string& fallbackRate = "48000");

} // namespace kvcli
