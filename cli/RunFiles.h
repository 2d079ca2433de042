#pragma once
// The files and folders one run of a command makes, and taking exactly those
// away again when the run fails, is interrupted or runs out of memory: never
// anything that was there before, nor what someone else put beside them
// meanwhile.
//
// Exports are written into a staging folder of the run's own first and moved
// into place once complete, so the run knows each thing it put in place by
// name, whatever the export wrote on the way.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace kvcli
{

class RunRecord
{
public:
    RunRecord() = default;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;
    // Unless keep() was called, takes away everything recorded (see undo()).
    ~RunRecord();

    // Makes folder and its missing parents, recording each level it made.
    bool makeFolders(const juce::File& folder, std::string& error);
    // Makes a new folder of the run's own: target, or the first free name
    // after it by the exports' rule ("Kick 20261213-101500 (2)"), into made.
    // mkdir decides which name is free, so two runs started in the same
    // second never share a folder. The parent must exist.
    bool makeNewFolder(const juce::File& target, juce::File& made, std::string& error);
    // A file this run has put in place.
    void addFile(const juce::File& file);
    // A folder this run has put in place whole, with everything in it (moved
    // from its staging folder): taken away with its contents.
    void addTree(const juce::File& folder);

    // The run succeeded: what it made stays.
    void keep() { kept = true; }
    // Takes away everything recorded, newest first: files and trees, then the
    // folders the run made, each only when empty by then (a folder in which
    // someone else has put something stays, with that).
    void undo();

private:
    enum class Kind
    {
        file,
        tree,
        folder
    };
    struct Entry
    {
        Kind kind;
        std::string path;
    };
    std::vector<Entry> made;
    bool kept = false;
};

// A hidden folder of the run's own in parent (".korvane-cli-XXXXXX", made by
// mkdtemp), where an export writes before its results are moved into place.
// Nothing but this run writes in it; it is removed with its contents when it
// goes out of scope, whether the run succeeded or not.
class StagingFolder
{
public:
    StagingFolder() = default;
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder();

    bool make(const juce::File& parent, std::string& error);
    const juce::File& folder() const { return dir; }

private:
    juce::File dir;
};

// Moves from to target's name, or to the first free name after it (the
// exports' rule), into placed; never replaces anything
// (kvfiles::moveNoReplace).
bool moveToFreeName(const juce::File& from, const juce::File& target, juce::File& placed, std::string& error);

} // namespace kvcli
