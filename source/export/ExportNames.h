#pragma once
// Names and folders of every export: the time stamp, the free-name rule that
// keeps an export from replacing anything, and the folder and file names of
// single hits, round-robin sets, kit folders, drag-outs and sampler
// instruments. The processor, the editor and the command line all name their
// files here. Threads: any (the functions only read the file system).

#include <juce_core/juce_core.h>

namespace kvexport
{

// The local time as "%Y%m%d-%H%M%S", the stamp in every export name.
juce::String timeStamp();

// target itself when nothing exists there yet, otherwise the first free
// sibling "name (2)", "name (3)", ... before the extension of a file
// ("Snare 20261213-101500 (2).wav"); a folder's name is taken whole.
juce::File freeName(const juce::File& target);

// The kit's folder name: the kit name with the characters a file name cannot
// hold removed.
juce::String kitFolderName(const juce::String& kitName);

// root / kit / "<Label> <stamp>.wav" (not yet made free).
juce::File singleHitFile(const juce::File& root, const juce::String& kitName, int inst, const juce::String& stamp);
// root / kit / "<Label> x<count> <stamp>" (not yet made free).
juce::File roundRobinFolder(const juce::File& root, const juce::String& kitName, int inst, int count,
                            const juce::String& stamp);
// "<Label> 01.wav" ... for hit i = 0, 1, ... of a round-robin set.
juce::String roundRobinFileName(int inst, int i);
// root / "<Kit> Kit <stamp>" (not yet made free).
juce::File kitFolder(const juce::File& root, const juce::String& kitName, const juce::String& stamp);
// "1 Kick.wav" ... "6 Open Hat.wav" in a kit folder.
juce::String kitFileName(int inst);
// root / "Dragged" / "<Label> <stamp>.wav", made free.
juce::File dragOutFile(const juce::File& root, int inst, const juce::String& stamp);

} // namespace kvexport
