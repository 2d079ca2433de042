/*
 * Runs the exports of single hits, round-robin sets, kits and drag-outs. Each checks the
 * instrument and the format, resolves the rate, then goes one of two ways. exportOne renders one
 * hit and writes it under a free file name beside other exports. exportFolder makes a new folder
 * of its own and renders and writes every hit in parallel through runJobs, each hit written as
 * soon as it is rendered. Both drive an ExportRun that counts progress and stops on a cancel or
 * the first failure; finished then keeps the result, or removes everything and clears the returned
 * names.
 */
#include "HitExport.h"

#include "ExportNames.h"
#include "ExportRun.h"
#include "Renders.h"
#include "AudioWriter.h"
#include "jobs/Parallel.h"
#include "render/ExportSettings.h"

#include <exception>
#include <functional>

namespace kvexport
{

namespace
{

bool isValidInst(int inst)
{
    return inst >= 0 && inst < kv::kNumInsts;
}

ExportResult noSuchInstrument(int inst)
{
    ExportResult result;
    result.error = "there is no instrument " + juce::String(inst);
    return result;
}

// A format the writer cannot write fails the export before anything is made.
ExportResult refusedFormat(const ExportFormat& format)
{
    ExportResult result;
    result.error = checkFormat(format);
    return result;
}

// The factor that normalises the samples the file will hold (for a mono
// file, the mean of the channels), or 1.
float gainFor(const kv::Rendered& hit, const AudioFileFormat& file, bool normalize)
{
    // The peak is taken over the channels the file will have, so a mono file is normalised on the
    // mean of left and right, not on the louder channel.
    return normalize ? normaliseGain(peakOf(hit, file.channels)) : 1.0f;
}

// Ends run into result; a failed or cancelled export names no file.
ExportResult finished(ExportRun& run, ExportResult result)
{
    result.error = run.finish(result.cancelled);
    // The names are cleared so a caller never receives files that finish has just removed.
    if (!result.ok())
    {
        result.written = juce::File();
        result.files.clear();
    }
    return result;
}

// The single hit of inst as target, or its next free name.
ExportResult exportOne(const kv::KitParams& snapshot, int inst, const juce::File& target, bool normalize,
                       const ExportFormat& format, kvjobs::JobControl* control)
{
    // The format is already resolved here, so file.sampleRate is a concrete rate.
    const AudioFileFormat file = fileFormat(format, snapshot, inst);
    ExportResult result;
    ExportRun run(control, "Exporting " + juce::String(kv::instLabel(inst)), 1);
    try
    {
        // makeFolders records any folders it creates above the hit, so a failed write takes them
        // back.
        if (run.makeFolders(target.getParentDirectory()) && !run.stopped())
        {
            // A single hit is rendered at full velocity.
            const kv::Rendered hit = renderSingle(snapshot, inst, 1.0f, format.rate);
            juce::String why;
            juce::File placed;
            // Checked again after the render, the slow step, so a cancel during it writes nothing.
            if (!run.stopped())
            {
                // With nextFree an existing file is never replaced: placed receives the name
                // actually used, which may be "... (2).wav".
                if (writeAudio(target, hit, file, gainFor(hit, file, normalize), &why, kvfiles::IfTaken::nextFree,
                               &placed))
                {
                    // Recorded so that finish removes this file if a cancel arrives after the
                    // write.
                    run.placed(placed);
                    run.advance();
                    result.written = placed;
                    result.files.push_back(placed);
                }
                else
                {
                    run.fail(why);
                }
            }
        }
    }
    catch (const std::exception& e)
    {
        // A render or write that throws becomes an ordinary failure, so finish still cleans up.
        run.fail(e.what());
    }
    return finished(run, result);
}

// count hits, render(i) each, written as name(i) in format(i) into a new
// folder at target (or its next free name), on every core.
ExportResult exportFolder(const juce::File& target, const juce::String& text, int count,
                          const std::function<kv::Rendered(int)>& render, const std::function<juce::String(int)>& name,
                          const std::function<AudioFileFormat(int)>& format, bool normalize,
                          kvjobs::JobControl* control)
{
    ExportResult result;
    ExportRun run(control, text, count);
    juce::File folder;
    // makeNewFolder claims a new folder, target or its next free name, that no other export
    // shares.
    if (run.makeFolders(target.getParentDirectory()) && run.makeNewFolder(target, folder))
    {
        // Each hit is written as soon as it is rendered: only the hits being
        // rendered are in memory.
        kvjobs::runJobs(
            count,
            [&](int i) {
                try
                {
                    // Returning false ends this job without a file; the shared stop flag keeps
                    // runJobs from starting more.
                    if (run.stopped())
                        return false;
                    const kv::Rendered hit = render(i);
                    if (run.stopped())
                        return false;
                    juce::String why;
                    const AudioFileFormat file = format(i);
                    // IfTaken::fail: inside a folder made for this export, a name already present
                    // fails the write instead of being given another name.
                    if (!writeAudio(folder.getChildFile(name(i)), hit, file, gainFor(hit, file, normalize), &why,
                                    kvfiles::IfTaken::fail))
                    {
                        run.fail(why);
                        return false;
                    }
                    run.advance();
                    return true;
                }
                catch (const std::exception& e)
                {
                    run.fail(e.what());
                    return false;
                }
            },
            0, &run.stopFlag());
        result.written = folder;
        // Every expected name is listed even if some jobs stopped early; finished clears the list
        // unless the run succeeded.
        for (int i = 0; i < count; ++i)
            result.files.push_back(folder.getChildFile(name(i)));
    }
    return finished(run, result);
}

} // namespace

float roundRobinVelocity(int i)
{
    // i % 4 picks the step: 0 gives 1.0, 1 gives 0.917, 2 gives 0.833, 3 gives 0.75, and i = 4
    // starts over at 1.0.
    return 1.0f + static_cast<float>(i % 4) * (-0.25f) / 3.0f;
}

ExportResult exportHit(const kv::KitParams& snapshot, const juce::String& kitName, int inst, int count,
                       const juce::File& root, bool normalize, const juce::String& stamp, kvjobs::JobControl* control,
                       const ExportFormat& format)
{
    if (!isValidInst(inst))
        return noSuchInstrument(inst);
    if (checkFormat(format).isNotEmpty())
        return refusedFormat(format);
    // kDefaultRate is passed as the host rate, so a kHostRate that reaches this point is rendered
    // at kDefaultRate.
    const ExportFormat f = resolved(format, kDefaultRate);
    // A count of 0 or 1 gives a single file, not a folder.
    if (count <= 1)
        return exportOne(snapshot, inst, singleHitFile(root, kitName, inst, stamp, f.type), normalize, f, control);
    // The lambdas capture by reference and are used only while exportFolder runs; hit i goes to
    // renderVariation as the variation index, with a velocity that cycles every four hits.
    return exportFolder(
        roundRobinFolder(root, kitName, inst, count, stamp),
        "Exporting " + juce::String(kv::instLabel(inst)) + " x" + juce::String(count), count,
        [&](int i) { return renderVariation(snapshot, inst, roundRobinVelocity(i), i, f.rate); },
        [&](int i) { return roundRobinFileName(inst, i, f.type); },
        [&](int) { return fileFormat(f, snapshot, inst); }, normalize, control);
}

ExportResult exportKit(const kv::KitParams& snapshot, const juce::String& kitName, const juce::File& root,
                       bool normalize, const juce::String& stamp, kvjobs::JobControl* control,
                       const ExportFormat& format)
{
    if (checkFormat(format).isNotEmpty())
        return refusedFormat(format);
    const ExportFormat f = resolved(format, kDefaultRate);
    // Each instrument's own pan decides its channels, so a mono kit can hold both mono and stereo
    // files.
    return exportFolder(
        kitFolder(root, kitName, stamp), "Exporting the kit", kv::kNumInsts,
        [&](int k) { return renderSingle(snapshot, k, 1.0f, f.rate); }, [&](int k) { return kitFileName(k, f.type); },
        [&](int k) { return fileFormat(f, snapshot, k); }, normalize, control);
}

ExportResult exportDragOut(const kv::KitParams& snapshot, int inst, const juce::File& root, bool normalize,
                           const juce::String& stamp, kvjobs::JobControl* control, const ExportFormat& format)
{
    if (!isValidInst(inst))
        return noSuchInstrument(inst);
    if (checkFormat(format).isNotEmpty())
        return refusedFormat(format);
    const ExportFormat f = resolved(format, kDefaultRate);
    // A drag-out is written like a single hit, only at the drag-out path.
    return exportOne(snapshot, inst, dragOutFile(root, inst, stamp, f.type), normalize, f, control);
}

} // namespace kvexport
