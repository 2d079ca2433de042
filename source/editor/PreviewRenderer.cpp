#include "PreviewRenderer.h"

#include "render/RenderHit.h"

#include <algorithm>
#include <utility>

namespace kvui
{

namespace
{
// Previews are rendered like a single-hit export (full velocity, no
// humanize, seed 1), at the preview rate.
constexpr unsigned kPreviewSeed = 1;
} // namespace

PreviewRenderer::PreviewRenderer() : worker([this] { run(); }) {}

PreviewRenderer::~PreviewRenderer()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        pending.clear();
    }
    wake.notify_all();
    worker.join();
}

void PreviewRenderer::request(int inst, const kv::KitParams& snapshot, bool withWave)
{
    if (inst < 0 || inst >= kv::kNumInsts)
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto waiting = std::find_if(pending.begin(), pending.end(),
                                          [inst](const Request& r) { return r.inst == inst; });
        if (waiting != pending.end())
        {
            waiting->snapshot = snapshot;
            waiting->withWave = waiting->withWave || withWave;
        }
        else
        {
            pending.push_back({ inst, snapshot, withWave });
        }
    }
    wake.notify_all();
}

std::vector<PreviewRenderer::Result> PreviewRenderer::takeFinished()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(finished, {});
}

void PreviewRenderer::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return pending.empty() && !rendering; });
}

void PreviewRenderer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || !pending.empty(); });
        if (stopping)
            break;
        const Request job = pending.front();
        pending.pop_front();
        rendering = true;
        lock.unlock();

        Result result;
        result.inst = job.inst;
        result.withWave = job.withWave;
        const auto hit = kv::renderHit(job.snapshot, static_cast<kv::Inst>(job.inst),
                                       static_cast<float>(Thumb::kPreviewRate), 1.0f, kMaxSeconds, false,
                                       kPreviewSeed);
        result.pad.fill(hit, kPadBins);
        if (job.withWave)
            result.wave.fill(hit, kWaveBins);
        renders.fetch_add(1);

        lock.lock();
        finished.push_back(std::move(result));
        rendering = false;
        if (pending.empty())
            idle.notify_all();
    }
    rendering = false;
    idle.notify_all();
}

} // namespace kvui
