/*
 * Renders preview jobs for the editor on a RenderWorker thread: request merges a new ask into the
 * waiting queue under the worker's lock, the worker calls render for each job, and takeFinished
 * hands the thumbnails back to the message thread.
 */
#include "PreviewRenderer.h"

#include "render/RenderHit.h"

#include <algorithm>

namespace kvui
{

namespace
{
// Previews are rendered like a single-hit export (full velocity, no
// humanize, seed 1), at the preview rate.
constexpr unsigned kPreviewSeed = 1;
} // namespace

void PreviewRenderer::request(int inst, const kv::KitParams& snapshot, bool withWave)
{
    if (inst < 0 || inst >= kv::kNumInsts)
        return;
    // The search and the edit run under the worker's lock, so the thread cannot take the waiting
    // job in between.
    worker.change([&](std::deque<Request>& pending, std::vector<Result>&) {
        const auto waiting = std::find_if(pending.begin(), pending.end(),
                                          [inst](const Request& r) { return r.inst == inst; });
        if (waiting != pending.end())
        {
            waiting->snapshot = snapshot;
            // A pad-only request never drops a waveform that an earlier request still waits for.
            waiting->withWave = waiting->withWave || withWave;
        }
        else
        {
            pending.push_back({ inst, snapshot, withWave });
        }
    });
}

std::vector<PreviewRenderer::Result> PreviewRenderer::takeFinished()
{
    return worker.takeFinished();
}

void PreviewRenderer::waitUntilIdle()
{
    worker.waitUntilIdle();
}

PreviewRenderer::Result PreviewRenderer::render(const Request& job)
{
    Result result;
    result.inst = job.inst;
    result.withWave = job.withWave;
    const auto hit = kv::renderHit(job.snapshot, static_cast<kv::Inst>(job.inst),
                                   static_cast<float>(Thumb::kPreviewRate), 1.0f, kMaxSeconds, false, kPreviewSeed);
    result.pad.fill(hit, kPadBins);
    if (job.withWave)
        result.wave.fill(hit, kWaveBins);
    return result;
}

} // namespace kvui
