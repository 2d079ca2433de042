#pragma once
// SOUND, the part of a command line that says which sound to start from:
//
//   [--kit KIT] [--state FILE] [--set ID=VALUE]...   (applied in this order)
//
// Every subcommand reads these options here, and applies them either to a
// headless KorvaneProcessor (kits, show, export, generate: exactly as a host
// would) or, for render, to the engine's plain values.

#include "Args.h"
#include "KitSettings.h"
#include "processor/UserKits.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

class KorvaneProcessor;

namespace kvcli
{

struct Sound
{
    int program = -1;                        // factory kit, -1 for none
    std::optional<kvkits::UserKit> userKit;  // or one of the user's kits
    std::string stateFile;                   // empty for none
    std::vector<Assignment> sets;  // in the order given
};

// The option defs of SOUND, to add to a command's own.
std::vector<OptionDef> soundOptionDefs();

// Reads --kit, --state and --set from parsed arguments; the state file is
// only named here, it is read when the sound is applied.
bool parseSound(const ParsedArgs& args, Sound& out, std::string& error);

// The kit named by a --kit value: a factory kit by name, else a user kit by
// name (exact, then ignoring case), else a factory kit by program number;
// otherwise an error naming the choices. Sets either program or userKit.
bool parseKit(const std::string& text, int& program, std::optional<kvkits::UserKit>& userKit,
              std::string& error);

// Reads a state file with kvkits::readStateFile, which refuses folders,
// devices, oversized and truncated files. what names the file in error
// ("--state: kick.korvane").
bool readStateFile(const juce::File& file, const std::string& what, juce::MemoryBlock& out, std::string& error);

// Loads a state block into the processor as a host restores a project
// (KorvaneProcessor::restoreState); false, with the processor's reason after
// what, when it refuses the block.
bool loadState(KorvaneProcessor& processor, const juce::MemoryBlock& block, const std::string& what,
               std::string& error);

// Sets one parameter (or the export switch) as a host does:
// setValueNotifyingHost with the value mapped onto the parameter's range.
void setParameter(KorvaneProcessor& processor, const Assignment& a);

// Applies the whole SOUND to the processor: program change or user kit (whose
// name becomes the kit name of the exports), state, changes.
bool applySound(KorvaneProcessor& processor, const Sound& sound, std::string& error);

// The engine's plain values for SOUND, for render: the kit's values as
// listed (a user kit's stored values as for a state), the state's stored
// values (clamped to each range, "clap_bursts" rounded, a missing or unusable
// value at its default), then the changes.
// normalize receives the export switch from the state and the changes.
bool soundValues(const Sound& sound, HostValues& values, bool& normalize, std::string& error);

} // namespace kvcli
