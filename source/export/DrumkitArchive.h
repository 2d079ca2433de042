#pragma once
// The Hydrogen drumkit archive: a folder packed as a gzip-compressed tar
// archive by libarchive, in the POSIX pax format: a plain ustar header where
// a name fits one, a pax header where it does not (a name over 100 bytes, a
// name that is not ASCII). Names go into the archive as their UTF-8 bytes,
// marked "hdrcharset=BINARY", so that a reader takes them as they are in
// whatever locale it runs: h2cli, which runs in the C locale, cannot turn
// names marked as UTF-8 into that locale and refuses such an archive. GNU tar
// extracts the names right and says that it does not know the keyword.
// Threads: any but the audio thread; several archives may be written at once.

#include <juce_core/juce_core.h>

#include <functional>

namespace kvexport
{

// Told after each entry is packed how many of all are; returning false stops
// the packing (the archive is then not written).
using PackProgress = std::function<bool(int packed, int total)>;

// Packs folder, its name as the top entry, with everything in it but hidden
// files, in name order, into archive. The archive is written through the one
// file writer (files/SafeWrite.h): whole or absent, and a file already there
// is never replaced. False, with the reason in error, when it could not be
// written or progress stopped it.
bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error,
                const PackProgress& progress = {});

} // namespace kvexport
