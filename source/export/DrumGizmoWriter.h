#pragma once
// The DrumGizmo kit: drumkit.xml, one instruments/<drum>.xml per sound (each
// tom pitch a drum of its own), the samples/ folder and midimap.xml; the
// closed hat chokes the open hat.
// Threads: any.

#include "SamplerKit.h"

namespace kvexport
{

juce::String drumGizmoKitXml(const juce::String& title);
juce::String drumGizmoInstrumentXml(const Source& source, const InstrumentOptions& options);
juce::String drumGizmoMidimapXml();

// Writes the instruments, the MIDI map and folder / "drumkit.xml", titled
// "Korvane <kit>", and returns the last in main. The samples go into
// folder / "samples".
bool writeDrumGizmo(const juce::File& folder, const juce::String& kit, const InstrumentOptions& options,
                    juce::File& main, juce::String& error);

} // namespace kvexport
