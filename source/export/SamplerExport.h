#pragma once
// A kit as a sampler instrument: every drum of the note map with velocity
// layers and round-robin variations, written as an SFZ instrument, a Hydrogen
// drumkit (folder and .h2drumkit archive) or a DrumGizmo kit, into a new
// folder of its own. The kit, its sounds and samples are described in
// SamplerKit.h; each format's files are written by its writer (SfzWriter.h,
// HydrogenWriter.h, DrumGizmoWriter.h), the archive by DrumkitArchive.h.
//
// Threads: exportInstrument may be called from any thread but the audio
// thread; it renders and writes on every core (jobs/Parallel.h). control may
// be cancelled from any thread. The text functions are pure.

#include "DrumGizmoWriter.h"
#include "DrumkitArchive.h"
#include "HydrogenWriter.h"
#include "SamplerKit.h"
#include "SfzWriter.h"
#include "jobs/JobQueue.h"

#include <juce_core/juce_core.h>

namespace kvexport
{

struct InstrumentResult
{
    juce::File folder;  // the export's new folder; empty on failure
    juce::File main;    // the .sfz, the .h2drumkit or DrumGizmo's drumkit.xml
    juce::String error; // why it failed; "the export was cancelled" when it was
    bool cancelled = false;
    bool ok() const { return error.isEmpty(); }
};

// Writes the kit into a new folder under parent, "<Kit> <Format> <stamp>" (or
// its next free name: the name is taken with mkdir, so two exports in one
// second never share a folder), making parent when missing. Each sample is
// rendered once for its file and written once; with normalize, a pass that
// only renders comes first and finds the kit's loudest sample (renders are
// deterministic, so the second render of each sample is the one measured), so
// that memory holds no more than the renders in flight. With control the
// export reports its progress ("Exporting Hydrogen drumkit") and stops soon
// after a cancel. On failure or cancel the new folder is removed again (with
// any folders made above it, while empty) and error says why.
InstrumentResult exportInstrument(const kv::KitParams& snapshot, const juce::String& kitName, Format format,
                                  const InstrumentOptions& options, const juce::File& parent,
                                  const juce::String& stamp, kvjobs::JobControl* control = nullptr);

} // namespace kvexport
