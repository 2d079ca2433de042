#include "SamplerExport.h"

#include "ExportNames.h"
#include "ExportRun.h"
#include "AudioWriter.h"
#include "jobs/Parallel.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

namespace kvexport
{

namespace
{

// What the status line says while the export runs.
juce::String progressText(Format format)
{
    switch (format)
    {
        case Format::sfz: return "Exporting SFZ instrument";
        case Format::hydrogen: return "Exporting Hydrogen drumkit";
        case Format::drumgizmo: return "Exporting DrumGizmo kit";
    }
    return "Exporting";
}

// Threads of the pass that renders and writes: four per core (at most 16).
// Flushing a file to disk takes about as long as rendering it, and longer
// on a busy disk; with two per core the cores still idled a fifth of the time
// (bench/bench_export.cpp).
int writingThreads()
{
    return std::min(16, 4 * kvjobs::jobThreads());
}

struct SampleJob
{
    int source;
    int layer;
    int roundRobin;
};

std::vector<SampleJob> allSamples(const std::vector<Source>& sources, const InstrumentOptions& o)
{
    std::vector<SampleJob> jobs;
    for (int s = 0; s < static_cast<int>(sources.size()); ++s)
        for (int l = 0; l < o.layers; ++l)
            for (int r = 0; r < o.roundRobins; ++r)
                jobs.push_back({ s, l, r });
    return jobs;
}

// Runs piece(i) for every sample on threads threads (0: every core) until
// the run stops; an exception fails the run instead of leaving it.
void forEachSample(ExportRun& run, int count, int threads, const std::function<bool(int)>& piece)
{
    kvjobs::runJobs(
        count,
        [&](int i) {
            try
            {
                return !run.stopped() && piece(i);
            }
            catch (const std::exception& e)
            {
                run.fail(e.what());
                return false;
            }
        },
        threads, &run.stopFlag());
}

// Renders every sample into samplesFolder, each written as soon as it is
// rendered, so that at most one hit per thread is in memory. With normalize
// the kit's peak must be known before the first file is written: a first
// pass renders every sample for its peak alone. A render is deterministic, so
// the second render of each sample is exactly the one measured; rendering
// again costs far less than keeping every sample (hundreds of megabytes for a
// large kit) or writing it twice and reading it back.
void renderSamples(ExportRun& run, const kv::KitParams& snapshot, const std::vector<Source>& sources,
                   const InstrumentOptions& o, const juce::File& samplesFolder)
{
    const std::vector<Layer> layers = velocityLayers(o.layers);
    const std::vector<SampleJob> jobs = allSamples(sources, o);
    const int count = static_cast<int>(jobs.size());
    auto render = [&](int i) {
        const SampleJob& j = jobs[static_cast<size_t>(i)];
        return renderSample(snapshot, sources[static_cast<size_t>(j.source)], layers[static_cast<size_t>(j.layer)],
                            j.roundRobin, o.roundRobins, o.format.rate);
    };
    // Each drum's samples in the format, one channel for a centred drum in mono.
    auto formatOf = [&](int i) {
        const Source& source = sources[static_cast<size_t>(jobs[static_cast<size_t>(i)].source)];
        return fileFormat(o.format, snapshot, source.inst);
    };
    if (!run.makeFolders(samplesFolder))
        return;

    float gain = 1.0f;
    if (o.normalize)
    {
        std::vector<float> peaks(jobs.size(), 0.0f);
        forEachSample(run, count, 0, [&](int i) {
            peaks[static_cast<size_t>(i)] = peakOf(render(i), formatOf(i).channels);
            run.advance();
            return true;
        });
        if (run.stopped())
            return;
        gain = normaliseGain(*std::max_element(peaks.begin(), peaks.end()));
    }

    // More threads than cores: while some wait for their files to reach the
    // disk, the others render. Each holds one hit and one file's bytes.
    forEachSample(run, count, writingThreads(), [&](int i) {
        const kv::Rendered hit = render(i);
        if (run.stopped())
            return false;
        const SampleJob& j = jobs[static_cast<size_t>(i)];
        const juce::File file = samplesFolder.getChildFile(
            sampleFileName(sources[static_cast<size_t>(j.source)], j.layer, j.roundRobin, o.format.type));
        juce::String why;
        if (!writeAudio(file, hit, formatOf(i), gain, &why, kvfiles::IfTaken::fail))
        {
            run.fail(why);
            return false;
        }
        run.advance();
        return true;
    });
    kvfiles::syncFolder(samplesFolder.getFullPathName().toStdString());
}

} // namespace

InstrumentResult exportInstrument(const kv::KitParams& snapshot, const juce::String& kitName, Format format,
                                  const InstrumentOptions& options, const juce::File& parent, const juce::String& stamp,
                                  kvjobs::JobControl* control)
{
    InstrumentResult result;
    result.error = checkOptions(format, options);
    if (result.error.isNotEmpty())
        return result;
    // A format that follows the host is the caller's to resolve; here it is
    // the default rate.
    InstrumentOptions o = options;
    o.format = resolved(o.format, kDefaultRate);

    const auto sources = kitSources();
    const int samples = static_cast<int>(sources.size()) * o.layers * o.roundRobins;
    // Progress counts samples rendered (twice with normalize) and, for
    // Hydrogen, the entries packed into the archive.
    const int packed = format == Format::hydrogen ? samples + 2 : 0;
    ExportRun run(control, progressText(format), samples * (o.normalize ? 2 : 1) + packed);

    const juce::String kit = kitFolderName(kitName);
    juce::File folder;
    if (run.makeFolders(parent) && run.makeNewFolder(parent.getChildFile(kit + " " + formatName(format) + " " + stamp), folder))
    {
        juce::String error;
        juce::File main;
        bool ok = false;
        switch (format)
        {
            case Format::sfz:
                renderSamples(run, snapshot, sources, o, folder.getChildFile("samples"));
                ok = run.stopped() || writeSfz(folder, kit, o, main, error);
                break;
            case Format::hydrogen:
            {
                const juce::File drumkit = folder.getChildFile(hydrogenDrumkitName(kit));
                renderSamples(run, snapshot, sources, o, drumkit);
                ok = run.stopped() || writeHydrogen(drumkit, o, main, error, [&](int, int) {
                    run.advance();
                    return !run.stopped();
                });
                break;
            }
            case Format::drumgizmo:
                renderSamples(run, snapshot, sources, o, folder.getChildFile("samples"));
                ok = run.stopped() || writeDrumGizmo(folder, kit, snapshot, o, main, error);
                break;
        }
        if (!ok)
            run.fail(error);
        result.folder = folder;
        result.main = main;
    }
    result.error = run.finish(result.cancelled);
    if (!result.ok())
    {
        result.folder = juce::File();
        result.main = juce::File();
    }
    return result;
}

} // namespace kvexport
