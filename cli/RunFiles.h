#pragma once
// The files and folders a command run makes, and taking them away again when
// the run fails.

#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <vector>

namespace kvcli
{

// What exists now in a folder (not below it).
std::set<std::string> entriesOf(const juce::File& folder);

// Removes what appeared in folder since before was taken, and folder itself
// when it did not exist before and is empty now.
void removeNewEntries(const juce::File& folder, const std::set<std::string>& before, bool folderExisted);

// Creates folder and its missing ancestors. created receives the folders
// this made, deepest first, for removeCreated.
bool createFolders(const juce::File& folder, std::vector<juce::File>& created, std::string& error);

// Removes the folders createFolders made, as far as they are empty again.
void removeCreated(const std::vector<juce::File>& created);

// A new, empty folder of this run's own: target, or the first free name after
// it by the exports' rule ("Kick 20261213-101500 (2)"). mkdir decides which
// name is free, so two runs started in the same second never share a folder.
bool createRunFolder(const juce::File& target, juce::File& folder, std::string& error);

// Writes data to file through a hidden temporary sibling renamed into place,
// so the file is either complete or absent (an existing one is replaced only
// by a complete one).
bool writeFileWhole(const juce::File& file, const juce::MemoryBlock& data);

} // namespace kvcli
