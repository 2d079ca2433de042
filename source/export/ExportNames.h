#pragma once
// Names and folders of every export: the time stamp, and the folder and file
// names of single hits, round-robin sets, kit folders and drag-outs. These are
// the names an export asks for; where one is taken, the export takes its next
// free name, "name (2)", "name (3)", ..., as it writes (kvfiles::numberedName,
// decided by the file system: see files/SafeWrite.h). The command line names
// its files here too. Threads: any (the functions only compute names).

#include "ExportFormat.h"

#include <juce_core/juce_core.h>

namespace kvexport
{

// The local time as "%Y%m%d-%H%M%S", the stamp in every export name.
juce::String timeStamp();

// The kit's folder name: the kit name with the characters a file name cannot
// hold removed; "Kit" for a name that would not make a plain folder name
// (files/SafeName.h: empty, "..", starting with "." or "~", ...).
juce::String kitFolderName(const juce::String& kitName);

// The names below end in the file type's extension (ExportFormat.h): ".wav"
// for WAV, ".aif" for AIFF, ".flac" for FLAC.

// root / kit / "<Label> <stamp>.wav".
juce::File singleHitFile(const juce::File& root, const juce::String& kitName, int inst, const juce::String& stamp,
                         FileType type = FileType::wav);
// root / kit / "<Label> x<count> <stamp>".
juce::File roundRobinFolder(const juce::File& root, const juce::String& kitName, int inst, int count,
                            const juce::String& stamp);
// "<Label> 01.wav" ... for hit i = 0, 1, ... of a round-robin set.
juce::String roundRobinFileName(int inst, int i, FileType type = FileType::wav);
// root / "<Kit> Kit <stamp>".
juce::File kitFolder(const juce::File& root, const juce::String& kitName, const juce::String& stamp);
// "1 Kick.wav" ... "6 Open Hat.wav" in a kit folder.
juce::String kitFileName(int inst, FileType type = FileType::wav);
// root / "Dragged" / "<Label> <stamp>.wav".
juce::File dragOutFile(const juce::File& root, int inst, const juce::String& stamp, FileType type = FileType::wav);

} // namespace kvexport
