#pragma once
// The DrumGizmo kit: drumkit.xml, one instruments/<drum>.xml per sound (each
// tom pitch a drum of its own), the samples/ folder and midimap.xml; the
// closed hat chokes the open hat.
// Threads: any.

#include "SamplerKit.h"

namespace kvexport
{

// The kit's samples are at rate Hz.
juce::String drumGizmoKitXml(const juce::String& title, int rate = kDefaultRate);
// source's samples have channels channels (1 or 2).
juce::String drumGizmoInstrumentXml(const Source& source, const InstrumentOptions& options, int channels = 2);
juce::String drumGizmoMidimapXml();

// Writes the instruments, the MIDI map and folder / "drumkit.xml", titled
// "Korvane <kit>", and returns the last in main. The samples go into
// folder / "samples", in the options' format (sampleChannels of snapshot).
bool writeDrumGizmo(const juce::File& folder, const juce::String& kit, const kv::KitParams& snapshot,
                    const InstrumentOptions& options, juce::File& main, juce::String& error);

} // namespace kvexport
