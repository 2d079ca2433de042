#pragma once
// The Hydrogen drumkit archive: a folder packed as a gzip-compressed tar
// archive.
// Threads: any but the audio thread; several archives may be written at once.

#include <juce_core/juce_core.h>

#include <functional>

namespace kvexport
{

// Told after each entry is packed how many of all are; returning false stops
// the packing (the archive is then not written).
using PackProgress = std::function<bool(int packed, int total)>;

// Packs folder, its name as the top entry, with everything in it but hidden
// files, in name order, into archive. progress is not called yet.
bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error,
                const PackProgress& progress = {});

} // namespace kvexport
