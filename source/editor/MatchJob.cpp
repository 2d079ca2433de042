/*
 * Runs a sample match as a queued job and turns its end into a change of the instrument and a
 * status line. submitMatch fills a MatchRun from the processor's present state, files it in a
 * process-wide registry and queues runMatch. runMatch reads the file, publishes the target's
 * outline and then the search's progress under the run's lock. When the job returns, endMatch on
 * the message thread does one of three things: it applies the result, reports a refusal or an
 * early cancel, or leaves the run asking, to be settled by keepBest or discardBest. Every ending
 * writes the processor's lastJobOutcome through report.
 */
#include "MatchJob.h"

#include "match/Distance.h"
#include "model/Presets.h"
#include "model/Variations.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace kvui
{

namespace
{

// The matches of every processor, newest last (message thread). A run lives
// as long as its job, and after that as long as an editor follows it.
std::vector<std::weak_ptr<MatchRun>>& registry()
{
    // Weak pointers only, so the registry never keeps a run alive; submitMatch prunes the expired
    // entries each time it adds one.
    static std::vector<std::weak_ptr<MatchRun>> runs;
    return runs;
}

// Clamps inst into 0..kNumInsts-1 before indexing the kit definitions, so an out-of-range value
// names the first or last instrument.
juce::String label(int inst)
{
    return kv::kitDefs()[static_cast<size_t>(juce::jlimit(0, kv::kNumInsts - 1, inst))].label;
}

// Two decimals, as in the status lines; the progress bar's text uses three (matchProgressText).
juce::String number(float distance)
{
    return juce::String(distance, 2);
}

// The work: read the file, then search. What it finds stays in the run.
void runMatch(MatchRun& run, kvjobs::JobControl& control)
{
    kvmatch::Target target;
    std::string error;
    if (!kvmatch::readTarget(run.file.getFullPathName().toStdString(), target, error))
    {
        // A refusal with no message gets a generic one; endMatch puts the file name in front, e.g.
        // "kick.txt is not an audio file".
        run.error = error.empty() ? "is not an audio file" : error;
        return;
    }
    // A cancel during the read leaves searched false, which endMatch reports as "Match cancelled"
    // without asking.
    if (control.cancelled())
        return;
    // The outline is published before the search starts, so it can be drawn while the match is
    // still running.
    run.setOutline(std::make_shared<const TargetOutline>(TargetOutline::of(target)));

    run.result = kvmatch::match(
        target, run.settings,
        [&run, &control](const kvmatch::Progress& p) {
            // Called on the worker thread; setProgress takes the run's lock so that progress() can
            // be read meanwhile from the message thread.
            run.setProgress(p);
            control.setProgress(p.fraction, matchProgressText(run.inst, p.bestDistance).toStdString());
        },
        &control.cancelFlag());
    // Set once match returns, also when it stopped on the cancel flag; endMatch tells the two
    // apart through result.cancelled and its own cancelled argument.
    run.searched = true;
}

// Sets the instrument's searched parameters to the result's as one undo
// step. Level, pan and room send are not searched: they keep the values
// they have now, also when the producer moved them during the search.
void applyResult(MatchRun& run)
{
    auto& proc = *run.processor;
    const auto inst = static_cast<kv::Inst>(run.inst);
    // Starts from the instrument's present positions, so every slot the search does not cover
    // keeps its value as it is now. A slot index outside either vector is skipped.
    auto positions = proc.instrumentPositions(run.inst);
    const auto found = kv::gen::positionsOf(run.result.params, inst);
    for (int slot : kvmatch::searchedSlots(inst))
        if (slot >= 0 && static_cast<size_t>(slot) < positions.size() && static_cast<size_t>(slot) < found.size())
            positions[static_cast<size_t>(slot)] = found[static_cast<size_t>(slot)];
    proc.applyInstrumentPositions(run.inst, positions, matchStepName(run.inst));
}

void report(MatchRun& run, const juce::String& status)
{
    // Overwrites the processor's single outcome record with this run's job id and text, clears
    // lastExport and resets shown to false.
    auto& outcome = run.processor->lastJobOutcome;
    outcome.id = run.jobId;
    outcome.status = status;
    outcome.lastExport = {};
    outcome.shown = false;
}

} // namespace

//==============================================================================
TargetOutline TargetOutline::of(const kvmatch::Target& target)
{
    TargetOutline outline;
    const auto& x = target.samples;
    // A negative onset from findOnset counts as 0, so the outline then starts at the first sample.
    const size_t onset = static_cast<size_t>(std::max(0, kvmatch::findOnset(x)));
    // Samples per bin: at 48 kHz, 0.001 × 48000 = 48, and a zero rate still gives 1. With the
    // onset at 100 and 1000 samples, bins start at 100, 148, … 964, which makes 19 bins, the last
    // holding 36 samples.
    const size_t bin = std::max<size_t>(1, static_cast<size_t>(std::lround(kBinSeconds * target.sampleRate)));
    for (size_t start = onset; start < x.size(); start += bin)
    {
        // Both start at 0, so a bin of only positive samples has lo 0 and one of only negative
        // samples has hi 0.
        float lo = 0.0f, hi = 0.0f;
        for (size_t i = start; i < std::min(x.size(), start + bin); ++i)
        {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        outline.lo.push_back(lo);
        outline.hi.push_back(hi);
    }
    // The peak is taken over every sample, including those before the onset that the bins leave
    // out.
    for (float s : x)
        outline.peak = std::max(outline.peak, std::fabs(s));
    return outline;
}

MatchRun::Progress MatchRun::progress() const
{
    // Returns a copy taken under the lock, outline pointer included, so the caller reads it
    // without holding the lock.
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void MatchRun::setProgress(const kvmatch::Progress& p)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Any progress report marks hasBest; the outline stays as setOutline left it.
    current.hasBest = true;
    current.best = p.best;
    current.bestDistance = p.bestDistance;
    current.evaluations = p.evaluations;
}

void MatchRun::setOutline(std::shared_ptr<const TargetOutline> o)
{
    const std::lock_guard<std::mutex> lock(mutex);
    current.outline = std::move(o);
}

//==============================================================================
juce::String matchStepName(int inst)
{
    return "Match " + label(inst);
}

juce::String distancesText(const kvmatch::Result& result)
{
    juce::String text = "distance " + number(result.distance) + ", nearest factory " + number(result.factoryDistance);
    const auto& kits = kv::kitPresets();
    if (result.factoryKit >= 0 && static_cast<size_t>(result.factoryKit) < kits.size())
        text << " (" << kits[static_cast<size_t>(result.factoryKit)].name << ")";
    return text;
}

juce::String matchProgressText(int inst, float bestDistance)
{
    return "Matching " + label(inst) + ", best distance " + juce::String(bestDistance, 3);
}

std::shared_ptr<MatchRun> submitMatch(KorvaneProcessor& proc, int inst, const juce::File& file, int maxEvaluations,
                                      double maxSeconds)
{
    auto run = std::make_shared<MatchRun>();
    run->processor = &proc;
    run->inst = juce::jlimit(0, kv::kNumInsts - 1, inst);
    run->file = file;
    run->settings.inst = static_cast<kv::Inst>(run->inst);
    run->settings.start = proc.currentKitParams();
    run->settings.seed = 1; // a repeated match of the same file finds the same sound
    // Negative budgets and limits become 0.
    run->settings.maxEvaluations = std::max(0, maxEvaluations);
    run->settings.maxSeconds = std::max(0.0, maxSeconds);
    run->settings.threads = 0;

    // The job holds the run until its end has been reported, so the run
    // outlives the editor; the end is reported only while the processor
    // (whose queue this is) exists.
    run->jobId = proc.jobQueue().submit(
        ("Matching " + label(run->inst) + " to " + file.getFileName()).toStdString(),
        [run](kvjobs::JobControl& control) { runMatch(*run, control); },
        [run](bool cancelled) { endMatch(*run, cancelled); });

    auto& runs = registry();
    // Expired runs are pruned first, then the new run goes last, which is where latestMatch starts
    // looking.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const auto& r) { return r.expired(); }), runs.end());
    runs.push_back(run);
    return run;
}

std::shared_ptr<MatchRun> latestMatch(const KorvaneProcessor& proc)
{
    const auto& runs = registry();
    // Scans from newest to oldest and skips runs of other processors, so each processor only finds
    // its own matches.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (auto run = it->lock(); run != nullptr && run->processor == &proc)
            return run;
    return {};
}

void endMatch(MatchRun& run, bool cancelled)
{
    const juce::String name = run.file.getFileName();
    // Order matters. A read error wins over a cancel, and a cancel before the search wins over one
    // after it, since only a searched run has a result to keep.
    if (!run.error.empty())
    {
        run.stage = MatchRun::Stage::ended;
        report(run, name + " " + juce::String(run.error));
        return;
    }
    if (!run.searched)
    {
        run.stage = MatchRun::Stage::ended;
        report(run, "Match cancelled: " + label(run.inst));
        return;
    }
    // Either the queue cancelled the job or the search stopped on the cancel flag. With a follower
    // the run waits for keepBest or discardBest; with none the sound is left as it was.
    if (cancelled || run.result.cancelled)
    {
        if (run.follower != nullptr)
        {
            run.stage = MatchRun::Stage::asking;
            report(run, "Match stopped at distance " + number(run.result.distance) + ": keep it?");
        }
        else
        {
            discardBest(run);
        }
        return;
    }
    applyResult(run);
    run.stage = MatchRun::Stage::ended;
    report(run, label(run.inst) + " matched to " + name + ": " + distancesText(run.result));
}

void keepBest(MatchRun& run)
{
    // A run that never searched has no result to apply, so the call does nothing and the stage
    // stays as it was.
    if (!run.searched)
        return;
    applyResult(run);
    run.stage = MatchRun::Stage::kept;
    report(run, "Kept the best " + label(run.inst) + ": " + distancesText(run.result));
}

void discardBest(MatchRun& run)
{
    // Nothing is applied; the status line still quotes the distances the search reached.
    run.stage = MatchRun::Stage::discarded;
    report(run, label(run.inst) + " unchanged; the match reached " + distancesText(run.result));
}

} // namespace kvui
