#include "DrumkitArchive.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace kvexport
{

namespace
{

// One ustar header block for name (relative, "/"-separated).
bool tarHeader(juce::OutputStream& out, const juce::String& name, juce::int64 size, bool folder)
{
    char h[512];
    std::memset(h, 0, sizeof h);
    const std::string full = name.toStdString() + (folder ? "/" : "");
    std::string prefix, base = full;
    if (base.size() > 100)
    {
        // Split at a "/" so the last part fits the name field.
        const auto cut = base.rfind('/', base.size() - (folder ? 2 : 1));
        if (cut == std::string::npos || cut > 155 || base.size() - cut - 1 > 100)
            return false;
        prefix = base.substr(0, cut);
        base = base.substr(cut + 1);
    }
    std::memcpy(h, base.data(), base.size());
    std::snprintf(h + 100, 8, "%07o", folder ? 0755 : 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(folder ? 0 : size));
    std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(juce::Time::currentTimeMillis() / 1000));
    std::memset(h + 148, ' ', 8);
    h[156] = folder ? '5' : '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    return out.write(h, sizeof h);
}

bool tarEntry(juce::OutputStream& out, const juce::File& item, const juce::String& name)
{
    if (item.isDirectory())
    {
        if (!tarHeader(out, name, 0, true))
            return false;
        auto children = item.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
        children.sort();
        for (const auto& c : children)
            if (!tarEntry(out, c, name + "/" + c.getFileName()))
                return false;
        return true;
    }
    const juce::int64 size = item.getSize();
    if (!tarHeader(out, name, size, false))
        return false;
    juce::FileInputStream in(item);
    if (!in.openedOk() || out.writeFromInputStream(in, -1) != size)
        return false;
    const int pad = static_cast<int>((512 - size % 512) % 512);
    return out.writeRepeatedByte(0, static_cast<size_t>(pad));
}

} // namespace

bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error, const PackProgress& progress)
{
    juce::ignoreUnused(progress);
    juce::TemporaryFile temp(archive, juce::TemporaryFile::useHiddenFile);
    bool ok = false;
    {
        auto file = std::make_unique<juce::FileOutputStream>(temp.getFile());
        if (file->openedOk())
        {
            juce::GZIPCompressorOutputStream gz(*file, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            ok = tarEntry(gz, folder, folder.getFileName()) && gz.writeRepeatedByte(0, 1024);
            gz.flush();
            ok = ok && file->getStatus().wasOk();
        }
    }
    if (ok && temp.overwriteTargetFileWithTemporary())
        return true;
    error = "cannot write " + archive.getFullPathName();
    return false;
}

} // namespace kvexport
