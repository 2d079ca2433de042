#pragma once
// "korvane-cli render": one hit of one instrument, written as an audio file.

#include "CliCommon.h"
#include "KitSettings.h"
#include "Sound.h"
#include "AudioFile.h"
#include "AudioFormatOptions.h"

#include <string>
#include <vector>

namespace kvcli
{

// The output option "render" and "play" share: -o OUT.wav or --output
// OUT.wav, given once and not empty (required). False with a one-line reason
// in error when it is unusable.
bool parseOutputOption(const ParsedArgs& a, std::string& output, std::string& error);

struct RenderOptions
{
    kv::Inst inst = kv::Inst::kick;
    Sound sound;                     // kit, state file and changes, in that order
    kvexport::ExportFormat format;   // --rate, --bits, --audio, --mono; the type also from -o's name
    float velocity = 1.0f;
    unsigned seed = 1;
    bool humanize = false;
    float maxSeconds = 6.0f;
    bool normalize = true;
    std::string output;
};

// Reads the arguments that follow "render". Returns false with a one-line
// reason in error when they are unusable.
bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out, std::string& error);

// Renders and writes the file. The snapshot holds the engine's plain values
// (see soundValues), not the host's normalised round trip, so that a 32-bit
// render is exactly what the engine makes of the values given.
// returns the process exit code and reports a
// failure in error.
int runRender(const RenderOptions& options, std::string& error);

// The text of "korvane-cli render --help".
std::string renderHelp();

} // namespace kvcli
