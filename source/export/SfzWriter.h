#pragma once
// The SFZ instrument: "<Kit>.sfz" beside the samples/ folder, every note of
// the note map with its velocity layers and round robins (seq_length and
// seq_position), the closed hat cutting the open hat (group, off_by), and
// one-shot regions.
// Threads: any.

#include "SamplerKit.h"

namespace kvexport
{

// The .sfz file's text.
juce::String sfzText(const InstrumentOptions& options);

// Writes folder / "<kit>.sfz" and returns it in main. The samples go into
// folder / "samples".
bool writeSfz(const juce::File& folder, const juce::String& kit, const InstrumentOptions& options, juce::File& main,
              juce::String& error);

} // namespace kvexport
