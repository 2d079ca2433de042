/*
 * Tracks one export as it runs: progress through an optional JobControl, a stop flag that pieces
 * on other threads poll, the first error, and the folders and file the export made. The export's
 * thread calls makeFolders, then makeNewFolder or placed; render threads call stopped, fail and
 * advance; finish comes last, after every piece is done. On success finish flushes the directory
 * entries to disk; on failure or cancel it deletes what was recorded, contents before the folders
 * above them.
 */
#include "ExportRun.h"

#include "files/SafeWrite.h"

#include <algorithm>
#include <cstdio>

namespace kvexport
{

namespace
{

// Files removed side by side: removing a file just flushed to disk can take
// milliseconds where the file system discards its blocks at once.
constexpr int kRemovingThreads = 8;

// Takes the folder out of sight at once (a rename to a hidden name beside
// it), then removes it and everything in it.
void removeFolder(const juce::File& folder)
{
    // The random hex suffix keeps two removals in one parent folder from choosing the same hidden
    // name.
    const juce::File hidden = folder.getSiblingFile(".korvane-removing-" + juce::String::toHexString(juce::Random().nextInt64()));
    // When the rename fails, the folder is removed where it is.
    const bool moved = std::rename(folder.getFullPathName().toRawUTF8(), hidden.getFullPathName().toRawUTF8()) == 0;
    kvfiles::removeAll((moved ? hidden : folder).getFullPathName().toStdString(), kRemovingThreads);
}

} // namespace

// units is at least 1, so advance never divides by zero.
ExportRun::ExportRun(kvjobs::JobControl* controlToUse, const juce::String& text, int unitCount)
    : control(controlToUse), units(std::max(1, unitCount))
{
    if (control != nullptr)
        control->setProgress(0.0, text.toStdString());
}

bool ExportRun::makeFolders(const juce::File& folder)
{
    std::string why;
    std::vector<std::string> made;
    const bool ok = kvfiles::makeFolders(folder.getFullPathName().toStdString(), why, &made);
    // The folders made are recorded before ok is checked, so folders made before a failure are
    // still removed by finish.
    createdAbove.insert(createdAbove.end(), made.begin(), made.end());
    if (!ok)
        fail(juce::String(why));
    return ok;
}

bool ExportRun::makeNewFolder(const juce::File& target, juce::File& made)
{
    std::string why, path;
    if (!kvfiles::makeNewFolder(target.getFullPathName().toStdString(), path, why))
    {
        fail(juce::String(why));
        return false;
    }
    // The path may differ from target when target was already taken.
    made = ownFolder = juce::File(juce::String(path));
    return true;
}

void ExportRun::placed(const juce::File& file)
{
    ownFile = file;
}

bool ExportRun::stopped()
{
    // A cancel is latched into stop, so once one caller has seen it, every later check and the
    // runJobs flag see it too.
    if (!stop.load() && control != nullptr && control->cancelled())
        stop.store(true);
    return stop.load();
}

void ExportRun::fail(const juce::String& why)
{
    {
        const std::lock_guard<std::mutex> lock(errorLock);
        // Only the first failure is kept, and an empty reason is replaced by a generic one.
        if (error.isEmpty())
            error = why.isNotEmpty() ? why : juce::String("the export failed");
    }
    stop.store(true);
}

void ExportRun::advance(int n)
{
    // fetch_add returns the count before the addition, so now is the new total: the 3rd of 8 units
    // reports 0.375. The min caps the result at 1.0 if more units are advanced than were
    // announced.
    const int now = done.fetch_add(n) + n;
    if (control != nullptr)
        control->setProgress(std::min(1.0, static_cast<double>(now) / units));
}

juce::String ExportRun::finish(bool& cancelled)
{
    // Checked again here so that a cancel after the last piece still undoes the export; a cancel's
    // message takes the place of any stored error.
    cancelled = control != nullptr && control->cancelled();
    juce::String why;
    {
        const std::lock_guard<std::mutex> lock(errorLock);
        why = cancelled ? juce::String("the export was cancelled") : error;
    }
    if (why.isEmpty())
    {
        if (ownFolder != juce::File())
        {
            // The folder is flushed and then its parent, so both the files inside and the folder's
            // own entry are written to disk.
            kvfiles::syncFolder(ownFolder.getFullPathName().toStdString());
            kvfiles::syncFolder(ownFolder.getParentDirectory().getFullPathName().toStdString());
        }
        if (ownFile != juce::File())
            kvfiles::syncFolder(ownFile.getParentDirectory().getFullPathName().toStdString());
        if (control != nullptr)
            control->setProgress(1.0);
        return {};
    }
    // Contents go first; removeEmptyFolders then removes only the folders above that this run made
    // and that are empty again.
    if (ownFile != juce::File())
        kvfiles::removeAll(ownFile.getFullPathName().toStdString());
    if (ownFolder != juce::File())
        removeFolder(ownFolder);
    kvfiles::removeEmptyFolders(createdAbove);
    return why;
}

} // namespace kvexport
