#pragma once
// What every subcommand shares: the exit codes, and the options and help
// texts of the commands that drive a headless KorvaneProcessor (kits, show,
// save-kit, export, generate).

#include "Args.h"

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

class KorvaneProcessor;

namespace kvcli
{

// Exit codes shared by every command.
constexpr int kExitOk = 0;
constexpr int kExitWriteFailed = 1; // the output file could not be written (or memory ran out)
constexpr int kExitBadInput = 2;    // bad usage, unknown names, values out of range
constexpr int kExitInterrupted = 130; // stopped by Ctrl+C (128 + SIGINT, as shells report it)

// Largest --count: a round-robin folder or a batch of sounds of this many
// files is already far more than a sample pack needs.
constexpr long long kMaxCount = 999;

// The SOUND options in a usage line, their help, and the exit status help
// every processor command's --help ends with.
extern const char* const kSoundUsage;
extern const char* const kSoundHelp;
extern const char* const kExitHelp;
// The progress line, --quiet and Ctrl+C, for export and generate.
extern const char* const kRunHelp;

// The SOUND option defs followed by a command's own.
std::vector<OptionDef> withSound(std::vector<OptionDef> own);

// --inst NAME: inst receives the instrument's index, -1 when the option is
// absent and not required. False with the reason otherwise.
bool parseInstOption(const ParsedArgs& a, bool required, int& inst, std::string& error);

// --count N, a whole number in 1 .. kMaxCount.
bool parseCount(const ParsedArgs& a, int& count, std::string& error);

// A processor with SOUND applied; false with the reason on bad input.
bool prepareSound(KorvaneProcessor& processor, const ParsedArgs& a, std::string& error);

// Sets the export switch ("normalize") as a host does.
void setNormalize(KorvaneProcessor& processor, bool on);

// The folder named by --out, or the processor's export root (the user's
// music folder / "Korvane"), which becomes the processor's export root. A
// path that exists but is no folder cannot take any file: kExitWriteFailed.
int chooseOutFolder(const ParsedArgs& a, KorvaneProcessor& processor, juce::File& folder, std::string& error);

// Whether the folders the exports name after the kit stay inside root. A
// kit's name comes from a user kit or a state file, and a name such as "~"
// or ".." would take an export out of its folder (JUCE reads a path that
// starts with "~" as the home folder). False with the reason in error.
bool checkKitNameStaysInside(const juce::String& kitName, const juce::File& root, std::string& error);

} // namespace kvcli
