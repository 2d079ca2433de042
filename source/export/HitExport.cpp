#include "HitExport.h"

#include "ExportNames.h"
#include "ExportRun.h"
#include "Renders.h"
#include "WavWriter.h"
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

float gainFor(const kv::Rendered& hit, bool normalize)
{
    return normalize ? normaliseGain(peakOf(hit)) : 1.0f;
}

// Ends run into result; a failed or cancelled export names no file.
ExportResult finished(ExportRun& run, ExportResult result)
{
    result.error = run.finish(result.cancelled);
    if (!result.ok())
    {
        result.written = juce::File();
        result.files.clear();
    }
    return result;
}

// The single hit of inst as target, or its next free name.
ExportResult exportOne(const kv::KitParams& snapshot, int inst, const juce::File& target, bool normalize,
                       kvjobs::JobControl* control)
{
    ExportResult result;
    ExportRun run(control, "Exporting " + juce::String(kv::instLabel(inst)), 1);
    try
    {
        if (run.makeFolders(target.getParentDirectory()) && !run.stopped())
        {
            const kv::Rendered hit = renderSingle(snapshot, inst);
            juce::String why;
            juce::File placed;
            if (!run.stopped())
            {
                if (writeWav(target, hit, {}, gainFor(hit, normalize), &why, kvfiles::IfTaken::nextFree, &placed))
                {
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
        run.fail(e.what());
    }
    return finished(run, result);
}

// count hits, render(i) each, written as name(i) into a new folder at target
// (or its next free name), on every core.
ExportResult exportFolder(const juce::File& target, const juce::String& text, int count,
                          const std::function<kv::Rendered(int)>& render, const std::function<juce::String(int)>& name,
                          bool normalize, kvjobs::JobControl* control)
{
    ExportResult result;
    ExportRun run(control, text, count);
    juce::File folder;
    if (run.makeFolders(target.getParentDirectory()) && run.makeNewFolder(target, folder))
    {
        // Each hit is written as soon as it is rendered: only the hits being
        // rendered are in memory.
        kvjobs::runJobs(
            count,
            [&](int i) {
                try
                {
                    if (run.stopped())
                        return false;
                    const kv::Rendered hit = render(i);
                    if (run.stopped())
                        return false;
                    juce::String why;
                    if (!writeWav(folder.getChildFile(name(i)), hit, {}, gainFor(hit, normalize), &why, kvfiles::IfTaken::fail))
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
        for (int i = 0; i < count; ++i)
            result.files.push_back(folder.getChildFile(name(i)));
    }
    return finished(run, result);
}

} // namespace

float roundRobinVelocity(int i)
{
    return 1.0f + static_cast<float>(i % 4) * (-0.25f) / 3.0f;
}

ExportResult exportHit(const kv::KitParams& snapshot, const juce::String& kitName, int inst, int count,
                       const juce::File& root, bool normalize, const juce::String& stamp, kvjobs::JobControl* control)
{
    if (!isValidInst(inst))
        return noSuchInstrument(inst);
    if (count <= 1)
        return exportOne(snapshot, inst, singleHitFile(root, kitName, inst, stamp), normalize, control);
    return exportFolder(
        roundRobinFolder(root, kitName, inst, count, stamp),
        "Exporting " + juce::String(kv::instLabel(inst)) + " x" + juce::String(count), count,
        [&](int i) { return renderVariation(snapshot, inst, roundRobinVelocity(i), i); },
        [&](int i) { return roundRobinFileName(inst, i); }, normalize, control);
}

ExportResult exportKit(const kv::KitParams& snapshot, const juce::String& kitName, const juce::File& root,
                       bool normalize, const juce::String& stamp, kvjobs::JobControl* control)
{
    return exportFolder(
        kitFolder(root, kitName, stamp), "Exporting the kit", kv::kNumInsts,
        [&](int k) { return renderSingle(snapshot, k); }, [](int k) { return kitFileName(k); }, normalize, control);
}

ExportResult exportDragOut(const kv::KitParams& snapshot, int inst, const juce::File& root, bool normalize,
                           const juce::String& stamp, kvjobs::JobControl* control)
{
    if (!isValidInst(inst))
        return noSuchInstrument(inst);
    return exportOne(snapshot, inst, dragOutFile(root, inst, stamp), normalize, control);
}

} // namespace kvexport
