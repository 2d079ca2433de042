#pragma once
// kvui::VariationRenderer - renders the Variations panel's candidates on a
// thread of its own, one after another, so that the message thread never
// waits for a render. Each request is a batch of sounds (one per candidate);
// a new request supersedes the batch before it: its renders not yet begun are
// dropped, and one still running is finished but never handed out.
//
// The thread is the panel's own, not the processor's job queue, so a long
// export does not hold the candidates up, and not the previews' thread, so
// eight candidates do not hold up the pads.
//
// Threads: request, takeFinished, waitUntilIdle and destruction on the
// owner's thread (the message thread); the renders on the renderer's thread.

#include "RenderWorker.h"
#include "Thumb.h"

#include "model/Catalogue.h"
#include "render/RenderHit.h"

#include <vector>

namespace kvui
{

class VariationRenderer
{
public:
    // Destruction drops the renders not yet begun and waits for the one running.

    // Bins of a candidate's thumbnail.
    static constexpr int kBins = 120;

    struct Result
    {
        int batch = 0;        // the request it belongs to
        int index = 0;        // the candidate, 0-based
        kv::Rendered hit;     // at the request's rate and velocity, ready for an audition
        Thumb thumb;          // kBins bins; its length in seconds at the request's rate
    };

    // Asks for one render of inst from each sound, in order, at sampleRate
    // and velocity (no humanize, seed 1, at most kv::kExportSeconds long).
    // Returns the batch's number; earlier batches are superseded.
    int request(int inst, std::vector<kv::KitParams> sounds, double sampleRate, float velocity);

    // The renders of the newest batch finished since the last call, in order.
    std::vector<Result> takeFinished();

    // Blocks until the newest batch is rendered. For tests and the
    // screenshot tool; the panel itself never waits.
    void waitUntilIdle();

    // Counts the renders made, superseded ones included (for tests).
    int rendersDone() const { return worker.rendersDone(); }

private:
    struct Job
    {
        int batch = 0;
        int index = 0;
        int inst = 0;
        kv::KitParams sound {};
        double sampleRate = 0.0;
        float velocity = 0.0f;
    };

    static Result render(const Job& job);

    int newestBatch = 0; // under the worker's lock
    RenderWorker<Job, Result> worker { &VariationRenderer::render,
                                       [this](const Job& job) { return job.batch == newestBatch; } };
};

} // namespace kvui
