#include "VariationRenderer.h"

#include "render/ExportSettings.h"

#include <utility>

namespace kvui
{

namespace
{
// Candidates are rendered like a single-hit export (no humanize, seed 1), so
// an audition sounds as the candidate's WAV would.
constexpr unsigned kCandidateSeed = 1;
} // namespace

VariationRenderer::VariationRenderer() : worker([this] { run(); }) {}

VariationRenderer::~VariationRenderer()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        pending.clear();
    }
    wake.notify_all();
    worker.join();
}

int VariationRenderer::request(int inst, std::vector<kv::KitParams> sounds, double sampleRate, float velocity)
{
    int batch = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        batch = ++newestBatch;
        pending.clear();
        finished.clear();
        for (size_t i = 0; i < sounds.size(); ++i)
            pending.push_back({ batch, static_cast<int>(i), inst, sounds[i], sampleRate, velocity });
    }
    wake.notify_all();
    return batch;
}

std::vector<VariationRenderer::Result> VariationRenderer::takeFinished()
{
    const std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(finished, {});
}

void VariationRenderer::waitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex);
    idle.wait(lock, [this] { return pending.empty() && !rendering; });
}

void VariationRenderer::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        wake.wait(lock, [this] { return stopping || !pending.empty(); });
        if (stopping)
            break;
        const Job job = pending.front();
        pending.pop_front();
        rendering = true;
        lock.unlock();

        Result result;
        result.batch = job.batch;
        result.index = job.index;
        result.hit = kv::renderHit(job.sound, static_cast<kv::Inst>(job.inst), static_cast<float>(job.sampleRate),
                                   job.velocity, kv::kExportSeconds, false, kCandidateSeed);
        result.thumb.fill(result.hit, kBins);
        // Thumb::fill counts seconds at the preview rate; this render is at the request's.
        result.thumb.seconds = static_cast<float>(static_cast<double>(result.hit.size()) / job.sampleRate);
        renders.fetch_add(1);

        lock.lock();
        if (job.batch == newestBatch)
            finished.push_back(std::move(result));
        rendering = false;
        if (pending.empty())
            idle.notify_all();
    }
    rendering = false;
    idle.notify_all();
}

} // namespace kvui
