#pragma once
// The Hydrogen drumkit: the folder "Korvane <Kit>" with drumkit.xml and the
// samples, packed as "Korvane <Kit>.h2drumkit" beside it. MIDI note n plays
// instrument n - 36 (note 35 is the last instrument); the hats share a mute
// group; round robins are layers of their own, picked by ROUND_ROBIN.
// Threads: any.

#include "DrumkitArchive.h"
#include "SamplerKit.h"

namespace kvexport
{

// The drumkit's name: Hydrogen knows a kit by it, so it says where it comes from.
juce::String hydrogenDrumkitName(const juce::String& kit);

juce::String hydrogenDrumkitXml(const juce::String& drumkitName, const InstrumentOptions& options);

// Writes drumkit / "drumkit.xml" for the samples already in drumkit, then
// packs the folder as "<drumkit>.h2drumkit" beside it (the archive is returned
// in main). progress is handed to writeTarGz.
bool writeHydrogen(const juce::File& drumkit, const InstrumentOptions& options, juce::File& main, juce::String& error,
                   const PackProgress& progress = {});

} // namespace kvexport
