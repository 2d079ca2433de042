#include "RunFiles.h"

#include "processor/PluginProcessor.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace kvcli
{

std::set<std::string> entriesOf(const juce::File& folder)
{
    std::set<std::string> names;
    if (folder.isDirectory())
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.insert(f.getFullPathName().toStdString());
    return names;
}

void removeNewEntries(const juce::File& folder, const std::set<std::string>& before, bool folderExisted)
{
    for (const auto& name : entriesOf(folder))
        if (before.count(name) == 0)
            std::filesystem::remove_all(std::filesystem::path(name));
    if (!folderExisted && folder.isDirectory() && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 0)
        folder.deleteRecursively();
}

void removeCreated(const std::vector<juce::File>& created)
{
    for (const auto& f : created)
        ::rmdir(f.getFullPathName().toRawUTF8()); // rmdir takes only an empty folder
}

bool createFolders(const juce::File& folder, std::vector<juce::File>& created, std::string& error)
{
    created.clear();
    for (juce::File f = folder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        created.push_back(f);
    const juce::Result made = folder.createDirectory();
    if (made.failed() || !folder.isDirectory())
    {
        removeCreated(created);
        error = "cannot create the folder " + folder.getFullPathName().toStdString()
                + (made.failed() ? ": " + made.getErrorMessage().toStdString() : std::string());
        return false;
    }
    return true;
}

bool createRunFolder(const juce::File& target, juce::File& folder, std::string& error)
{
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        folder = KorvaneProcessor::freeName(target);
        if (::mkdir(folder.getFullPathName().toRawUTF8(), 0777) == 0)
            return true;
        if (errno != EEXIST)
        {
            error = "cannot create the folder " + folder.getFullPathName().toStdString() + ": " + std::strerror(errno);
            return false;
        }
    }
    error = "cannot find a free name for the folder " + target.getFullPathName().toStdString();
    return false;
}

bool writeFileWhole(const juce::File& file, const juce::MemoryBlock& data)
{
    juce::TemporaryFile temp(file, juce::TemporaryFile::useHiddenFile);
    if (!temp.getFile().replaceWithData(data.getData(), data.getSize()))
        return false;
    std::error_code ec;
    std::filesystem::rename(temp.getFile().getFullPathName().toStdString(), file.getFullPathName().toStdString(), ec);
    return !ec;
}

} // namespace kvcli
