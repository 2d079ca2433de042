/*
 * Records the files and folders one command run creates and takes exactly those away again unless
 * the run is kept. RunRecord collects entries as makeFolders, makeNewFolder, addFile and addTree
 * succeed; its destructor replays them newest first through undo() unless keep() was called.
 * StagingFolder owns a private mkdtemp folder whose whole contents are removed on destruction.
 * moveToFreeName places a finished result under the first numbered name that moveNoReplace finds
 * free.
 */
#include "RunFiles.h"

#include "files/SafeWrite.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvcli
{

namespace
{

// The first so many free names are tried before a run gives up.
constexpr int kMaxNameAttempts = 1000;

std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

} // namespace

RunRecord::~RunRecord()
{
    if (!kept)
        undo();
}

bool RunRecord::makeFolders(const juce::File& folder, std::string& error)
{
    // The missing levels, deepest first; then each made from the top down. A
    // level that another process makes meanwhile is not this run's.
    std::vector<juce::File> missing;
    // Walks upward until an existing level is found. The comparison with getParentDirectory stops
    // at the filesystem root, whose parent is itself.
    for (juce::File f = folder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        missing.push_back(f);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    {
        // A level that mkdir reports as EEXIST but that is a directory was made by someone else
        // meanwhile, so it is accepted but not recorded.
        if (::mkdir(pathOf(*it).c_str(), 0777) == 0)
            made.push_back({ Kind::folder, pathOf(*it) });
        else if (errno != EEXIST || !it->isDirectory())
        {
            error = "cannot create the folder " + pathOf(*it) + ": " + std::strerror(errno);
            return false;
        }
    }
    // Also covers a folder that already existed as a file, for which the loop above records
    // nothing.
    if (!folder.isDirectory())
    {
        error = "cannot create the folder " + pathOf(folder) + ": a file of that name is in the way";
        return false;
    }
    return true;
}

bool RunRecord::makeNewFolder(const juce::File& target, juce::File& folder, std::string& error)
{
    std::string path;
    if (!kvfiles::makeNewFolder(pathOf(target), path, error))
        return false;
    folder = juce::File(juce::String::fromUTF8(path.c_str()));
    made.push_back({ Kind::folder, path });
    return true;
}

void RunRecord::addFile(const juce::File& file)
{
    made.push_back({ Kind::file, pathOf(file) });
}

void RunRecord::addTree(const juce::File& folder)
{
    made.push_back({ Kind::tree, pathOf(folder) });
}

void RunRecord::undo()
{
    // Newest first, so the files and trees inside a folder go before the folder itself. rmdir
    // fails on a folder that is not empty, and that failure is ignored.
    for (auto it = made.rbegin(); it != made.rend(); ++it)
    {
        std::error_code ec;
        switch (it->kind)
        {
            case Kind::file: std::filesystem::remove(it->path, ec); break;
            case Kind::tree: std::filesystem::remove_all(it->path, ec); break;
            case Kind::folder: ::rmdir(it->path.c_str()); break; // only an empty folder goes
        }
    }
    // Clearing the list makes a second undo, or the destructor after an explicit undo, do nothing.
    made.clear();
}

StagingFolder::~StagingFolder()
{
    // A default File means make() never succeeded, so there is nothing to remove.
    if (dir != juce::File())
    {
        std::error_code ec;
        std::filesystem::remove_all(pathOf(dir), ec);
    }
}

bool StagingFolder::make(const juce::File& parent, std::string& error)
{
    std::string name = pathOf(parent.getChildFile(".korvane-cli-XXXXXX"));
    // mkdtemp replaces the XXXXXX in the string in place, so name then holds the path that was
    // created.
    if (::mkdtemp(name.data()) == nullptr)
    {
        error = "cannot create a folder in " + pathOf(parent) + ": " + std::strerror(errno);
        return false;
    }
    dir = juce::File(juce::String::fromUTF8(name.c_str()));
    return true;
}

bool moveToFreeName(const juce::File& from, const juce::File& target, juce::File& placed, std::string& error)
{
    const bool folder = from.isDirectory();
    // Stops at the first successful move, at any error other than a taken name, or after
    // kMaxNameAttempts tries.
    for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt)
    {
        placed = juce::File(juce::String::fromUTF8(kvfiles::numberedName(pathOf(target), attempt, folder).c_str()));
        bool taken = false;
        if (kvfiles::moveNoReplace(pathOf(from), pathOf(placed), error, &taken))
            return true;
        // Any failure other than a name collision returns at once, with moveNoReplace's reason in
        // error.
        if (!taken)
            return false;
    }
    error = "cannot find a free name for " + pathOf(target);
    return false;
}

} // namespace kvcli
