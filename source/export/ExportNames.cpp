/*
 * Builds the paths and file names every export asks for by joining the export root, the kit name,
 * the instrument's label, a time stamp and the file type's extension. Only kitFolderName does more
 * than join strings: it filters the kit name so that each kit-level path stays one plain folder
 * under root.
 */
#include "ExportNames.h"

#include "files/SafeName.h"
#include "render/ExportSettings.h"

namespace kvexport
{

juce::String timeStamp()
{
    // Local time to the second; the fields run from year to second, so the stamps sort in time
    // order.
    return juce::Time(juce::Time::currentTimeMillis()).formatted("%Y%m%d-%H%M%S");
}

juce::String kitFolderName(const juce::String& kitName)
{
    // A kit name may come from a state file a stranger sent: one that is no
    // plain name of a folder ("..", "~", hidden, control characters) exports
    // into "Kit" rather than somewhere else.
    const juce::String legal = juce::File::createLegalFileName(kitName);
    // createLegalFileName drops characters that cannot appear in a file name, but a result like
    // ".." or "~x" can still pass it, so the second check falls back to "Kit".
    return kvfiles::isSafeName(legal.toStdString()) ? legal : juce::String("Kit");
}

juce::File singleHitFile(const juce::File& root, const juce::String& kitName, int inst, const juce::String& stamp,
                         FileType type)
{
    return root.getChildFile(kitFolderName(kitName))
        .getChildFile(juce::String(kv::instLabel(inst)) + " " + stamp + extension(type));
}

juce::File roundRobinFolder(const juce::File& root, const juce::String& kitName, int inst, int count,
                            const juce::String& stamp)
{
    return root.getChildFile(kitFolderName(kitName))
        .getChildFile(juce::String(kv::instLabel(inst)) + " x" + juce::String(count) + " " + stamp);
}

juce::String roundRobinFileName(int inst, int i, FileType type)
{
    // i counts from 0 but the names count from 1, padded to two digits: i = 0 gives "01" and i = 9
    // gives "10".
    return juce::String(kv::instLabel(inst)) + " " + juce::String(i + 1).paddedLeft('0', 2) + extension(type);
}

juce::File kitFolder(const juce::File& root, const juce::String& kitName, const juce::String& stamp)
{
    return root.getChildFile(kitFolderName(kitName) + " Kit " + stamp);
}

juce::String kitFileName(int inst, FileType type)
{
    // Kit files are numbered from 1 as well, so inst 0 gives "1 <label>".
    return juce::String(inst + 1) + " " + kv::instLabel(inst) + extension(type);
}

juce::File dragOutFile(const juce::File& root, int inst, const juce::String& stamp, FileType type)
{
    // Drag-outs go into a fixed "Dragged" folder under root, with no kit folder in between.
    return root.getChildFile("Dragged").getChildFile(juce::String(kv::instLabel(inst)) + " " + stamp + extension(type));
}

} // namespace kvexport
