/*
 * User kits are kept as state files in a per-user data folder, and this code names, finds, lists,
 * saves and reads them. checkKitName is the common gate: listing skips file names that fail it and
 * saving refuses them. fileInFolder also refuses any name that kvfiles::isSafeName rejects. Saving
 * and reading both pass the bytes through kvstate::checkBlock, so a kit is written only from a
 * block that passes the state checks and read only as one. Each listing or lookup reads the folder
 * afresh; nothing is cached between calls.
 */
#include "UserKits.h"

#include "files/SafeName.h"
#include "files/SafeRead.h"
#include "files/SafeWrite.h"

#include "model/Presets.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvkits
{

const char* const kKitExtension = ".korvane";

namespace
{

// The comparison ignores case, so a name that differs from a factory kit only in case is refused
// as well.
bool isFactoryKitName(const juce::String& name)
{
    for (const auto& kit : kv::kitPresets())
        if (name.equalsIgnoreCase(juce::String(kit.name)))
            return true;
    return false;
}

} // namespace

juce::File userKitFolder()
{
    juce::File base;
    // XDG_DATA_HOME is used only when it is set, non-empty and absolute. Otherwise the base is
    // $HOME/.local/share, giving $HOME/.local/share/Korvane/Kits.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base
    // directory rules ask.
    if (dataHome != nullptr && *dataHome != '\0' && juce::File::isAbsolutePath(juce::String::fromUTF8(dataHome)))
        base = juce::File(juce::String::fromUTF8(dataHome));
    else
        base = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local").getChildFile("share");
    return base.getChildFile("Korvane").getChildFile("Kits");
}

bool checkKitName(const juce::String& raw, juce::String& clean, juce::String& problem)
{
    // The trimmed name is both what is checked and what the caller gets back. problem holds only
    // the first rule that fails, tested in this order: empty, unsafe, too long, factory name.
    clean = raw.trim();
    problem.clear();

    if (clean.isEmpty())
        problem = "a kit name cannot be empty";
    else if (const std::string why = kvfiles::nameProblem(clean.toStdString()); !why.empty())
        problem = "a kit name " + juce::String::fromUTF8(why.c_str());
    else if (clean.length() > kMaxNameLength)
        problem = "a kit name can have at most " + juce::String(kMaxNameLength) + " characters; this one has "
                  + juce::String(clean.length());
    else if (isFactoryKitName(clean))
        problem = "\"" + clean + "\" is the name of a factory kit; choose another name";

    return problem.isEmpty();
}

juce::File fileInFolder(const juce::File& folder, const juce::String& name)
{
    const juce::String path = folder.getFullPathName();
    // On refusal an empty File is returned, and callers compare the result against juce::File().
    if (!kvfiles::isSafeName(name.toStdString()) || !juce::File::isAbsolutePath(path) || path.startsWithChar('~'))
        return {};
    // The folder's absolute path and the name joined as text: nothing of the
    // name is read as a path of its own.
    return juce::File(path + juce::File::getSeparatorString() + name);
}

juce::File userKitFile(const juce::String& cleanName)
{
    return fileInFolder(userKitFolder(), cleanName + kKitExtension);
}

std::vector<UserKit> listUserKits()
{
    std::vector<UserKit> kits;
    const juce::File folder = userKitFolder();
    if (!folder.isDirectory())
        return kits;

    // Folders match this filter as well; the stat test below drops them.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, juce::String("*") + kKitExtension,
                                                            juce::File::findFilesAndDirectories
                                                                | juce::File::ignoreHiddenFiles))
    {
        const juce::File file = entry.getFile();
        if (!file.getFileName().endsWith(kKitExtension))
            continue; // the wildcard ignores case; the extension does not
        // stat follows links, so a link to a regular file is listed, while folders and dangling
        // links are skipped.
        struct stat st {};
        if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const juce::String name = file.getFileName().dropLastCharacters(static_cast<int>(std::strlen(kKitExtension)));
        juce::String clean, problem;
        // clean != name drops file names with leading or trailing spaces, since trimming would
        // change them and the kit could not be found or saved under that name.
        if (!checkKitName(name, clean, problem) || clean != name)
            continue;
        kits.push_back({ name, file });
    }

    // The sort ignores case, with ties broken by a case-sensitive compare, so "Bass" comes before
    // "bass" and the order is fixed.
    std::sort(kits.begin(), kits.end(), [](const UserKit& a, const UserKit& b) {
        const int byCase = a.name.compareIgnoreCase(b.name);
        return byCase != 0 ? byCase < 0 : a.name.compare(b.name) < 0;
    });
    return kits;
}

std::optional<UserKit> findUserKit(const juce::String& name)
{
    // An exact match wins first. Otherwise the first case-insensitive match in sorted order is
    // used, so "BASS" finds "Bass" when both "Bass" and "bass" exist.
    const juce::String wanted = name.trim();
    const auto kits = listUserKits();
    for (const auto& kit : kits)
        if (kit.name == wanted)
            return kit;
    for (const auto& kit : kits)
        if (kit.name.equalsIgnoreCase(wanted))
            return kit;
    return std::nullopt;
}

bool saveUserKit(const juce::String& name, const juce::MemoryBlock& state, bool replace, juce::String& error)
{
    juce::String clean;
    // error receives checkKitName's problem directly as this call's reason.
    if (!checkKitName(name, clean, error))
        return false;

    juce::String blockProblem;
    if (!checkStateBlock(state.getData(), state.getSize(), blockProblem)
        || static_cast<juce::int64>(state.getSize()) > kMaxStateBytes)
    {
        // blockProblem itself is not passed on; the caller sees only this phrase.
        error = "the sound to save is not a complete state";
        return false;
    }

    const juce::File folder = userKitFolder();
    if (std::string why; !kvfiles::makeFolders(folder.getFullPathName().toStdString(), why))
    {
        error = juce::String(why); // "cannot create the folder <kit folder>: <reason>"
        return false;
    }

    const juce::File target = fileInFolder(folder, clean + kKitExtension);
    // fileInFolder refused the path.
    if (target == juce::File())
    {
        error = "the kit folder " + folder.getFullPathName() + " is not an absolute path";
        return false;
    }
    const std::string targetPath = target.getFullPathName().toStdString();
    // A link to a kit file counts as a kit; anything else of that name is in the way.
    struct stat st {};
    // lstat sees a name taken even by a dangling link. stat then follows the link, so a dangling
    // link or a link to a folder is in the way, while a link to a regular file counts as an
    // existing kit.
    const bool targetExists = ::lstat(targetPath.c_str(), &st) == 0;
    if (targetExists && (::stat(targetPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    {
        error = target.getFullPathName() + " is in the way: it is not a kit file";
        return false;
    }
    // writeFile with IfTaken::fail refuses again, through written.taken, if the name is taken
    // between this test and the write.
    if (targetExists && !replace)
    {
        error = "a kit named \"" + clean + "\" already exists";
        return false;
    }

    // The one writer of finished files: the bytes are synced to disk before
    // the kit takes its name. Without replace the name is taken only if
    // nothing has taken it meanwhile.
    const auto written = kvfiles::writeFile(targetPath, state.getData(), state.getSize(),
                                            replace ? kvfiles::IfTaken::replace : kvfiles::IfTaken::fail);
    if (written.taken)
    {
        error = "a kit named \"" + clean + "\" already exists";
        return false;
    }
    if (!written)
    {
        error = juce::String(written.error); // "cannot write <kit file>: <reason>"
        return false;
    }
    // Its result is not checked; the kit already counts as saved once writeFile succeeded.
    kvfiles::syncFolder(folder.getFullPathName().toStdString());
    return true;
}

bool checkStateBlock(const void* data, size_t size, juce::String& error)
{
    return kvstate::checkBlock(data, size, error);
}

bool readStateFile(const juce::File& file, juce::MemoryBlock& out, juce::String& error)
{
    std::vector<char> bytes;
    std::string why;
    // The read is capped at kMaxStateBytes, and its error message is passed on unchanged.
    if (!kvfiles::readRegularFile(file.getFullPathName().toStdString(), static_cast<std::size_t>(kMaxStateBytes),
                                  "state file", bytes, why))
    {
        error = juce::String(why);
        return false;
    }
    juce::MemoryBlock buffer(bytes.data(), bytes.size());
    // out is replaced only when the block passes; on failure it keeps its earlier contents.
    if (!checkStateBlock(buffer.getData(), buffer.getSize(), error))
        return false;
    out = std::move(buffer);
    return true;
}

} // namespace kvkits
