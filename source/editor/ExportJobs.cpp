/*
 * Turns an editor's export request into a job on the processor's queue, and words its progress and
 * its end. submitExport copies everything the export reads into a shared Captured on the message
 * thread. The job's work hands only that copy to runExport and stores the written file in a shared
 * Written. The end callback turns both into the text and path in proc.lastJobOutcome, with shown
 * cleared, for an editor to pick up. exportSubject and progressText name the job for the progress
 * row.
 */
#include "ExportJobs.h"

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <memory>

namespace kvui
{

namespace
{

const juce::String kEllipsis = juce::String::fromUTF8("\xe2\x80\xa6");
const juce::String kMiddleDot = juce::String::fromUTF8("\xc2\xb7");

juce::String exportFailed(const juce::File& folder)
{
    return "Export failed: could not write to " + folder.getFullPathName();
}

// The status line's word for a sampler instrument.
juce::String samplerNoun(kvexport::Format format)
{
    switch (format)
    {
        case kvexport::Format::sfz: return "SFZ instrument";
        case kvexport::Format::hydrogen: return "Hydrogen drumkit";
        case kvexport::Format::drumgizmo: return "DrumGizmo kit";
    }
    return "instrument";
}

// Everything a job needs, taken on the message thread when it is queued.
struct Captured
{
    ExportRequest request;
    kv::KitParams snapshot {};
    juce::String kitName;
    juce::File root;
    juce::String stamp;
};

// What the job wrote: the file or folder, or nothing.
struct Written
{
    juce::File result;
};

// Returns the written file or folder, or an empty juce::File when nothing was written. Hit and
// variations share exportHit with counts 1 and 8. A sampler result counts only when ok().
juce::File runExport(const Captured& c, kvjobs::JobControl& control)
{
    const auto& r = c.request;
    const bool normalize = r.options.normalize;
    const auto& format = r.options.format;
    switch (r.kind)
    {
        case ExportRequest::Kind::hit:
            return kvexport::exportHit(c.snapshot, c.kitName, r.inst, 1, c.root, normalize, c.stamp, &control, format)
                .written;
        case ExportRequest::Kind::variations:
            return kvexport::exportHit(c.snapshot, c.kitName, r.inst, 8, c.root, normalize, c.stamp, &control, format)
                .written;
        case ExportRequest::Kind::kit:
            return kvexport::exportKit(c.snapshot, c.kitName, c.root, normalize, c.stamp, &control, format).written;
        case ExportRequest::Kind::sampler:
        {
            const auto result = kvexport::exportInstrument(c.snapshot, c.kitName, r.format, r.options, c.root, c.stamp,
                                                           &control);
            return result.ok() ? result.folder : juce::File();
        }
    }
    return {};
}

// The status line's text once the job has ended.
juce::String outcomeText(const Captured& c, const juce::File& written, bool cancelled)
{
    const auto& r = c.request;
    // An empty result means nothing was written. A cancel names what was stopped. A failure names
    // the folder that would have held the export: the kit's subfolder under the root for hit and
    // variations (the kit name made legal as a file name), the root itself otherwise.
    if (written == juce::File())
    {
        if (cancelled)
            return "Export cancelled: " + exportSubject(r);
        const bool intoKitFolder = r.kind == ExportRequest::Kind::hit || r.kind == ExportRequest::Kind::variations;
        return exportFailed(intoKitFolder ? c.root.getChildFile(juce::File::createLegalFileName(c.kitName)) : c.root);
    }
    switch (r.kind)
    {
        case ExportRequest::Kind::hit: return "Saved " + written.getFileName();
        case ExportRequest::Kind::variations: return "8 round-robin variations in " + written.getFileName();
        case ExportRequest::Kind::kit: return "Kit exported to " + written.getFullPathName();
        case ExportRequest::Kind::sampler:
            return samplerNoun(r.format) + " exported to " + written.getFullPathName();
    }
    return {};
}

} // namespace

juce::String exportSubject(const ExportRequest& request)
{
    // The instrument is clamped into 0..kNumInsts-1, so an out-of-range inst still gets a label.
    // Kit requests keep inst 0 and ignore the label.
    const juce::String label = kv::instLabel(juce::jlimit(0, kv::kNumInsts - 1, request.inst));
    switch (request.kind)
    {
        case ExportRequest::Kind::hit: return label;
        case ExportRequest::Kind::variations: return "8 variations of " + label;
        case ExportRequest::Kind::kit: return "kit";
        case ExportRequest::Kind::sampler: return samplerNoun(request.format);
    }
    return {};
}

int submitExport(KorvaneProcessor& proc, const ExportRequest& request)
{
    auto captured = std::make_shared<Captured>();
    captured->request = request;
    // Whatever the request carried for normalize and format is overwritten with the processor's
    // values as they are now.
    captured->request.options.normalize = proc.normalizeExports();
    captured->request.options.format = proc.exportFormatNow();
    captured->snapshot = proc.currentKitParams();
    captured->kitName = proc.currentKitName();
    captured->root = proc.getExportRoot();
    captured->stamp = kvexport::timeStamp();

    // Written and id are shared pointers because the work's result, and the id that submit
    // returns, exist only after the lambdas holding them are built.
    auto written = std::make_shared<Written>();
    auto id = std::make_shared<int>(0);
    KorvaneProcessor* owner = &proc;

    // The work uses only what was taken above. The end is reported only while
    // the queue, and so the processor, still exists.
    *id = proc.jobQueue().submit(
        ("Exporting " + exportSubject(request)).toStdString(),
        [captured, written](kvjobs::JobControl& control) { written->result = runExport(*captured, control); },
        [owner, captured, written, id](bool cancelled) {
            auto& outcome = owner->lastJobOutcome;
            outcome.id = *id;
            outcome.status = outcomeText(*captured, written->result, cancelled);
            // An empty path leaves the editor's previous lastExport in place when refreshJobStatus
            // shows this outcome.
            outcome.lastExport = written->result == juce::File() ? juce::String() : written->result.getFullPathName();
            outcome.shown = false;
        });
    return *id;
}

juce::String progressText(const kvjobs::JobQueue::Status& status)
{
    if (status.runningId == 0)
        return {};
    const auto& p = status.progress;
    // The job's own progress text takes precedence over its title. A fraction of 0.374 adds " 37
    // %", and two waiting jobs add " · 2 more waiting".
    juce::String text = juce::String(p.text.empty() ? status.title : p.text) + kEllipsis;
    if (p.fraction > 0.0)
        text << " " << juce::roundToInt(p.fraction * 100.0) << " %";
    if (status.waiting > 0)
        text << "  " << kMiddleDot << "  " << status.waiting << " more waiting";
    return text;
}

} // namespace kvui
