#include "UserKits.h"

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

// The first four bytes of every state block: copyXmlToBinary's magic number
// 0x21324356, little-endian ("VC2!").
constexpr unsigned char kStateMagic[4] = { 0x56, 0x43, 0x32, 0x21 };
// Magic number, text length, and the zero byte after the text.
constexpr size_t kStateFrameBytes = 9;

bool isControl(juce::juce_wchar c)
{
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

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
    clean = raw.trim();
    problem.clear();

    bool control = false;
    for (auto p = clean.getCharPointer(); !p.isEmpty(); ++p)
        control = control || isControl(*p);

    if (clean.isEmpty())
        problem = "a kit name cannot be empty";
    else if (clean.startsWithChar('.'))
        problem = "a kit name cannot start with \".\" (the kit file would be hidden)";
    else if (clean.containsChar('/'))
        problem = "a kit name cannot contain \"/\" (it names a file in the kit folder)";
    else if (control)
        problem = "a kit name cannot contain control characters such as line breaks or tabs";
    else if (clean.length() > kMaxNameLength)
        problem = "a kit name can have at most " + juce::String(kMaxNameLength) + " characters; this one has "
                  + juce::String(clean.length());
    else if (clean.getNumBytesAsUTF8() > static_cast<size_t>(kMaxNameBytes))
        problem = "this kit name is too long for a file name (" + juce::String(clean.getNumBytesAsUTF8())
                  + " bytes in UTF-8; at most " + juce::String(kMaxNameBytes) + ")";
    else if (isFactoryKitName(clean))
        problem = "\"" + clean + "\" is the name of a factory kit; choose another name";

    return problem.isEmpty();
}

juce::File userKitFile(const juce::String& cleanName)
{
    return userKitFolder().getChildFile(cleanName + kKitExtension);
}

std::vector<UserKit> listUserKits()
{
    std::vector<UserKit> kits;
    const juce::File folder = userKitFolder();
    if (!folder.isDirectory())
        return kits;

    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, juce::String("*") + kKitExtension,
                                                            juce::File::findFilesAndDirectories
                                                                | juce::File::ignoreHiddenFiles))
    {
        const juce::File file = entry.getFile();
        if (!file.getFileName().endsWith(kKitExtension))
            continue; // the wildcard ignores case; the extension does not
        struct stat st {};
        if (::stat(file.getFullPathName().toRawUTF8(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        const juce::String name = file.getFileName().dropLastCharacters(static_cast<int>(std::strlen(kKitExtension)));
        juce::String clean, problem;
        if (!checkKitName(name, clean, problem) || clean != name)
            continue;
        kits.push_back({ name, file });
    }

    std::sort(kits.begin(), kits.end(), [](const UserKit& a, const UserKit& b) {
        const int byCase = a.name.compareIgnoreCase(b.name);
        return byCase != 0 ? byCase < 0 : a.name.compare(b.name) < 0;
    });
    return kits;
}

std::optional<UserKit> findUserKit(const juce::String& name)
{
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
    if (!checkKitName(name, clean, error))
        return false;

    juce::String blockProblem;
    if (!checkStateBlock(state.getData(), state.getSize(), blockProblem)
        || static_cast<juce::int64>(state.getSize()) > kMaxStateBytes)
    {
        error = "the sound to save is not a complete state";
        return false;
    }

    const juce::File folder = userKitFolder();
    if (std::string why; !kvfiles::makeFolders(folder.getFullPathName().toStdString(), why))
    {
        error = juce::String(why); // "cannot create the folder <kit folder>: <reason>"
        return false;
    }

    const juce::File target = folder.getChildFile(clean + kKitExtension);
    const std::string targetPath = target.getFullPathName().toStdString();
    // A link to a kit file counts as a kit; anything else of that name is in the way.
    struct stat st {};
    const bool targetExists = ::lstat(targetPath.c_str(), &st) == 0;
    if (targetExists && (::stat(targetPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)))
    {
        error = target.getFullPathName() + " is in the way: it is not a kit file";
        return false;
    }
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
    kvfiles::syncFolder(folder.getFullPathName().toStdString());
    return true;
}

bool checkStateBlock(const void* data, size_t size, juce::String& error)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size == 0 || bytes == nullptr)
    {
        error = "is not a Korvane state file (it is empty)";
        return false;
    }
    if (size < kStateFrameBytes || std::memcmp(bytes, kStateMagic, sizeof(kStateMagic)) != 0)
    {
        error = "is not a Korvane state file";
        return false;
    }
    const std::uint64_t textBytes = static_cast<std::uint64_t>(bytes[4]) | (static_cast<std::uint64_t>(bytes[5]) << 8)
                                    | (static_cast<std::uint64_t>(bytes[6]) << 16)
                                    | (static_cast<std::uint64_t>(bytes[7]) << 24);
    if (textBytes == 0)
    {
        error = "is not a Korvane state file (it holds no settings)";
        return false;
    }
    const std::uint64_t whole = textBytes + kStateFrameBytes;
    if (whole > size)
    {
        error = "is a truncated state file: it has " + juce::String(static_cast<juce::int64>(size)) + " of its "
                + juce::String(static_cast<juce::int64>(whole)) + " bytes";
        return false;
    }
    return true;
}

bool readStateFile(const juce::File& file, juce::MemoryBlock& out, juce::String& error)
{
    std::vector<char> bytes;
    std::string why;
    if (!kvfiles::readRegularFile(file.getFullPathName().toStdString(), static_cast<std::size_t>(kMaxStateBytes),
                                  "state file", bytes, why))
    {
        error = juce::String(why);
        return false;
    }
    juce::MemoryBlock buffer(bytes.data(), bytes.size());
    if (!checkStateBlock(buffer.getData(), buffer.getSize(), error))
        return false;
    out = std::move(buffer);
    return true;
}

} // namespace kvkits
