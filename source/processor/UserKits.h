#pragma once
// The user's own kits and the safe reading of state files.
//
// A user kit is a saved state under a name of the user's choosing: the file
// "<Name>.korvane" in the user kit folder, holding exactly the bytes of the
// processor's getStateInformation (the same bytes as the app's "Save current
// state..." file). The app and korvane-cli list, load and save them here.
//
// A state file is always read through readStateFile, which refuses anything
// that cannot be a state before reading it: a folder, a device such as
// /dev/zero (which would read without end), a pipe, an oversized file, and a
// block that is cut short.
//
// Every error is a short lowercase phrase without a final full stop, as
// korvane-cli prints it after its own prefix; the app may capitalise it.
//
// Threads: message thread, or any thread that may do file I/O; never the
// audio thread. The functions keep no state of their own.

#include "StateFormat.h"

#include "files/SafeName.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace kvkits
{

// Longest kit name, in characters, and in UTF-8 bytes (the one name check's
// limit, kvfiles::kMaxNameBytes): with ".korvane" and the temporary name used
// while saving, the file name stays well inside the 255 bytes a Linux file
// system allows.
constexpr int kMaxNameLength = 100;
constexpr int kMaxNameBytes = static_cast<int>(kvfiles::kMaxNameBytes);

// The largest state file read (kvstate::kMaxStateBytes).
constexpr juce::int64 kMaxStateBytes = static_cast<juce::int64>(kvstate::kMaxStateBytes);

// The extension of user kits and generated states.
extern const char* const kKitExtension; // ".korvane"

// $XDG_DATA_HOME/Korvane/Kits, or ~/.local/share/Korvane/Kits when
// XDG_DATA_HOME is unset, empty or not an absolute path. It may not exist yet.
juce::File userKitFolder();

struct UserKit
{
    juce::String name; // as listed and as --kit takes it, without ".korvane"
    juce::File file;
};

// The kits in the folder, sorted by name ignoring case: regular files (or
// links to them) ending in ".korvane" whose name passes checkKitName.
// Hidden files, folders, devices and names no kit could be saved under are
// left out. Empty when the folder does not exist.
std::vector<UserKit> listUserKits();

// The kit of that name: an exact match first, then one ignoring case.
// Leading and trailing spaces of name are ignored.
std::optional<UserKit> findUserKit(const juce::String& name);

// Checks a name typed for a new kit, or read from a state as its kit's name.
// clean receives it without leading and trailing spaces. A name is refused,
// with the reason in problem, when it is empty, fails the one name check
// (kvfiles::nameProblem: it starts with "." or "~", contains "/" or "\", a
// control character, a text-direction or invisible character or a line
// separator, or is longer than kMaxNameBytes bytes), is longer than
// kMaxNameLength characters, or is a factory kit's name (ignoring case):
// --kit and the app's kit list find the factory kit by that name, so a user
// kit of the same name could never be chosen.
bool checkKitName(const juce::String& raw, juce::String& clean, juce::String& problem);

// The file name in folder, joined so that nothing of name is read as a path:
// unlike File::getChildFile, a name starting with "~" is not a home folder
// and "/" cannot lead elsewhere. An empty File when name is not a safe file
// name (kvfiles::isSafeName) or folder is not an absolute path.
juce::File fileInFolder(const juce::File& folder, const juce::String& name);

// The file a kit of this (checked, clean) name is saved as, in the kit
// folder; an empty File for a name that is not a safe file name.
juce::File userKitFile(const juce::String& cleanName);

// Saves state as the user kit name. Creates the folder when needed. The bytes
// go to a temporary file in the folder, are synced to disk and only then take
// the kit's name, so a kit file is always complete: a failure leaves any
// earlier kit as it was. An existing kit is replaced only when replace is
// true. False, with the reason in error, on a bad name (checkKitName), an
// existing kit, a block that is not a complete state, or a failed write.
bool saveUserKit(const juce::String& name, const juce::MemoryBlock& state, bool replace, juce::String& error);

// Reads a state file the user names. Looks at the file before opening it and
// refuses a folder, anything that is not a regular file (a device, a pipe, a
// socket) and a file larger than kMaxStateBytes; never reads more than
// kMaxStateBytes + 1 bytes, even if the file grows meanwhile. Then checks the
// block with checkStateBlock. On failure error holds the reason as words that
// follow the file's name: "is a folder, not a state file".
bool readStateFile(const juce::File& file, juce::MemoryBlock& out, juce::String& error);

// Checks a state block with kvstate::checkBlock, the one check every reader
// of a state makes: the frame as getStateInformation writes it (the magic
// number "VC2!", the 32-bit length of the XML text and the text with its
// closing zero byte) and the text (valid UTF-8, no document type, entity
// declaration or processing instruction, no deep nesting). Refuses a block
// that is empty, too short, has another magic number, is shorter than its own
// length says (a truncated file) or holds text no Korvane state holds. error
// as for readStateFile ("is not a Korvane state file (...)").
bool checkStateBlock(const void* data, size_t size, juce::String& error);

} // namespace kvkits
