#include "ExportNames.h"

#include "render/ExportSettings.h"

namespace kvexport
{

juce::String timeStamp()
{
    return juce::Time(juce::Time::currentTimeMillis()).formatted("%Y%m%d-%H%M%S");
}

juce::File freeName(const juce::File& target)
{
    if (!target.exists())
        return target;

    // "Snare 20261213-101500.wav" -> "Snare 20261213-101500 (2).wav", then (3)...
    // A folder's name is taken whole: a dot in it starts no extension.
    const bool isFolder = target.isDirectory();
    const juce::String stem = isFolder ? target.getFileName() : target.getFileNameWithoutExtension();
    const juce::String extension = isFolder ? juce::String() : target.getFileExtension();
    const juce::File parent = target.getParentDirectory();
    for (int n = 2;; ++n)
    {
        const juce::File candidate = parent.getChildFile(stem + " (" + juce::String(n) + ")" + extension);
        if (!candidate.exists())
            return candidate;
    }
}

juce::String kitFolderName(const juce::String& kitName)
{
    return juce::File::createLegalFileName(kitName);
}

juce::File singleHitFile(const juce::File& root, const juce::String& kitName, int inst, const juce::String& stamp)
{
    return root.getChildFile(kitFolderName(kitName)).getChildFile(juce::String(kv::instLabel(inst)) + " " + stamp + ".wav");
}

juce::File roundRobinFolder(const juce::File& root, const juce::String& kitName, int inst, int count,
                            const juce::String& stamp)
{
    return root.getChildFile(kitFolderName(kitName))
        .getChildFile(juce::String(kv::instLabel(inst)) + " x" + juce::String(count) + " " + stamp);
}

juce::String roundRobinFileName(int inst, int i)
{
    return juce::String(kv::instLabel(inst)) + " " + juce::String(i + 1).paddedLeft('0', 2) + ".wav";
}

juce::File kitFolder(const juce::File& root, const juce::String& kitName, const juce::String& stamp)
{
    return root.getChildFile(kitFolderName(kitName) + " Kit " + stamp);
}

juce::String kitFileName(int inst)
{
    return juce::String(inst + 1) + " " + kv::instLabel(inst) + ".wav";
}

juce::File dragOutFile(const juce::File& root, int inst, const juce::String& stamp)
{
    return freeName(root.getChildFile("Dragged").getChildFile(juce::String(kv::instLabel(inst)) + " " + stamp + ".wav"));
}

} // namespace kvexport
