#pragma once
// Matching a sample from the editor: one match is a job on the processor's
// job queue that reads the dropped or chosen file, searches one instrument's
// settings for the sound closest to it (kvmatch::match) and, at its end,
// sets the instrument to what it found as one undo step ("Match Kick").
//
// Everything the job uses is taken when it is queued or belongs to the
// MatchRun the job holds, so the job goes on when the editor closes and its
// end still applies then. A match that is cancelled while it runs has a best
// sound so far: an editor that follows the run asks the producer whether to
// keep it (keepBest / discardBest); with no editor open the sound is left as
// it was.
//
// Threads: submitMatch, endMatch, keepBest, discardBest and the Stage on the
// message thread; the work on the queue's worker thread. The progress the
// worker leaves (progress()) may be read from any thread; its lock is never
// taken on the audio thread.

#include "match/Match.h"
#include "model/Catalogue.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KorvaneProcessor;

namespace kvui
{

class MatchController;

// The target's level over time from its onset on, for the waveform view:
// the lowest and highest sample in each millisecond.
struct TargetOutline
{
    static constexpr double kBinSeconds = 0.001;

    std::vector<float> lo, hi; // per bin, from the bin holding the onset on
    float peak = 0.0f;         // the largest magnitude of any sample

    bool empty() const { return lo.empty(); }
    float seconds() const { return static_cast<float>(static_cast<double>(lo.size()) * kBinSeconds); }

    // The outline of a prepared target, from its onset (as the match finds it).
    static TargetOutline of(const kvmatch::Target& target);
};

struct MatchRun
{
    // Taken when the match is queued; never changed afterwards.
    KorvaneProcessor* processor = nullptr;
    int inst = 0;
    juce::File file;
    kvmatch::Settings settings;
    int jobId = 0;

    // What the worker has found so far.
    struct Progress
    {
        bool hasBest = false;        // a first generation has been compared
        kv::KitParams best {};       // the start with the best values so far
        float bestDistance = 0.0f;
        int evaluations = 0;
        std::shared_ptr<const TargetOutline> outline; // once the file has been read
    };
    Progress progress() const;

    // The end, written by the worker before the job returns.
    std::string error;           // why the file was refused; empty when it was read
    bool searched = false;       // the search ran (result is valid)
    kvmatch::Result result {};

    // Message thread only.
    enum class Stage
    {
        queued,   // waiting or running
        ended,    // applied, refused or cancelled before it found anything
        asking,   // cancelled with a best sound: keep it or not
        kept,
        discarded
    };
    Stage stage = Stage::queued;
    MatchController* follower = nullptr; // the open editor's controller following this run

    // Worker side.
    void setProgress(const kvmatch::Progress& p);
    void setOutline(std::shared_ptr<const TargetOutline> o);

private:
    mutable std::mutex mutex;
    Progress current;
};

// Queues a match of inst (0..5) to file behind the jobs already waiting,
// starting from the current sound with seed 1. maxEvaluations 0 means no
// budget but the time limit. The processor must outlive the run's job (it
// does: its queue goes first).
std::shared_ptr<MatchRun> submitMatch(KorvaneProcessor& proc, int inst, const juce::File& file,
                                      int maxEvaluations = 0, double maxSeconds = 20.0);

// The newest match of proc that is still queued, running, or followed by an
// editor; empty when there is none. Message thread.
std::shared_ptr<MatchRun> latestMatch(const KorvaneProcessor& proc);

// The job's end, on the message thread: applies the result as one undo step,
// or records why not, or (cancelled with a best sound and followed by an
// editor) asks.
void endMatch(MatchRun& run, bool cancelled);

// The producer's answer to a run that asks: keep the best sound as one undo
// step, or leave the sound as it is. Both write the status line's text.
void keepBest(MatchRun& run);
void discardBest(MatchRun& run);

// "Match Kick": the undo step's name.
juce::String matchStepName(int inst);
// The status line's closing words: "distance 0.21, nearest factory sound 0.34 (Studio)".
juce::String distancesText(const kvmatch::Result& result);
// The progress bar's text while a match runs: "Matching Kick, best distance 0.234".
juce::String matchProgressText(int inst, float bestDistance);

} // namespace kvui
