#pragma once
// "korvane-cli render": one hit of one instrument, written as a WAV file.

#include "CliCommon.h"
#include "KitSettings.h"
#include "Sound.h"
#include "WavFile.h"

#include <string>
#include <vector>

namespace kvcli
{

// The sample rates a render or a bounce may be made at.
constexpr long long kMinRate = 8000;
constexpr long long kMaxRate = 384000;

// The output options "render" and "play" share. Each reads its option when it
// is given and leaves the value alone otherwise; false with a one-line reason
// in error when the option is unusable.
// --rate HZ, a whole number in kMinRate .. kMaxRate.
bool parseRateOption(const ParsedArgs& a, int& sampleRate, std::string& error);
// --bits 16|24|32.
bool parseBitsOption(const ParsedArgs& a, int& bits, std::string& error);
// -o OUT.wav or --output OUT.wav, given once and not empty (required).
bool parseOutputOption(const ParsedArgs& a, std::string& output, std::string& error);

struct RenderOptions
{
    kv::Inst inst = kv::Inst::kick;
    Sound sound;                     // kit, state file and changes, in that order
    int sampleRate = 48000;
    float velocity = 1.0f;
    unsigned seed = 1;
    bool humanize = false;
    float maxSeconds = 6.0f;
    int bits = 24;                   // 16, 24 or 32 (float)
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
