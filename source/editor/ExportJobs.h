#pragma once
// The editor's exports as background jobs on the processor's job queue: one
// hit ("Export WAV"), eight round-robin variations ("Export x8"), the kit's
// six sounds ("Export Kit") and the kit as a sampler instrument (the
// right-click menu of "Export Kit"). A job goes on when the editor is
// closed; its end is written into the processor's lastJobOutcome, which the
// editor open then, or the next one opened, shows in its status line.
//
// Threads: submitExport and the texts on the message thread; the work on the
// queue's worker thread.

#include "export/SamplerExport.h"
#include "jobs/JobQueue.h"

#include <juce_core/juce_core.h>

class KorvaneProcessor;

namespace kvui
{

struct ExportRequest
{
    enum class Kind
    {
        hit,        // one hit of inst
        variations, // eight round-robin variations of inst
        kit,        // the six instruments into a kit folder
        sampler     // the kit as a sampler instrument in format
    };
    Kind kind = Kind::hit;
    int inst = 0;
    kvexport::Format format = kvexport::Format::sfz;
    // Layers and round robins of a sampler export; "normalize" and the export
    // format are read from the processor when the job is queued, and apply to
    // every kind of export.
    kvexport::InstrumentOptions options;
};

// What the export makes, as the status line and the progress bar name it:
// "Snare", "8 variations of Snare", "kit", "Hydrogen drumkit".
juce::String exportSubject(const ExportRequest& request);

// Queues the export behind the jobs already waiting and returns its id. The
// sound, the kit's name, the export root, the normalize switch, the export
// format (with the host's rate as it is now) and the time stamp are taken now, so the export writes the sound as it is when the
// button is pressed. The export reports its progress through the job, stops
// soon after a Cancel and then leaves nothing behind (export/HitExport.h,
// export/SamplerExport.h).
int submitExport(KorvaneProcessor& proc, const ExportRequest& request);

// The progress bar's text for a queue's status: "Exporting Hydrogen
// drumkit... 37 %", and "  -  1 more waiting" while others wait their turn.
// The percentage is left out until the job has reported any progress.
juce::String progressText(const kvjobs::JobQueue::Status& status);

// The right-click menu of "Export Kit": the sampler formats in menu order.
struct SamplerItem
{
    kvexport::Format format;
    const char* text; // the menu item
};
inline constexpr SamplerItem kSamplerItems[] = {
    { kvexport::Format::sfz, "Export as SFZ instrument" },
    { kvexport::Format::hydrogen, "Export as Hydrogen drumkit" },
    { kvexport::Format::drumgizmo, "Export as DrumGizmo kit" },
};

} // namespace kvui
