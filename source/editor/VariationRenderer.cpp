#include "VariationRenderer.h"

#include "render/ExportSettings.h"


namespace kvui
{

namespace
{
// Candidates are rendered like a single-hit export (no humanize, seed 1), so
// an audition sounds as the candidate's WAV would.
constexpr unsigned kCandidateSeed = 1;
} // namespace

int VariationRenderer::request(int inst, std::vector<kv::KitParams> sounds, double sampleRate, float velocity)
{
    int batch = 0;
    worker.change([&](std::deque<Job>& pending, std::vector<Result>& finished) {
        batch = ++newestBatch;
        pending.clear();
        finished.clear();
        for (size_t i = 0; i < sounds.size(); ++i)
            pending.push_back({ batch, static_cast<int>(i), inst, sounds[i], sampleRate, velocity });
    });
    return batch;
}

std::vector<VariationRenderer::Result> VariationRenderer::takeFinished()
{
    return worker.takeFinished();
}

void VariationRenderer::waitUntilIdle()
{
    worker.waitUntilIdle();
}

VariationRenderer::Result VariationRenderer::render(const Job& job)
{
    Result result;
    result.batch = job.batch;
    result.index = job.index;
    result.hit = kv::renderHit(job.sound, static_cast<kv::Inst>(job.inst), static_cast<float>(job.sampleRate),
                               job.velocity, kv::kExportSeconds, false, kCandidateSeed);
    result.thumb.fill(result.hit, kBins);
    // Thumb::fill counts seconds at the preview rate; this render is at the request's.
    result.thumb.seconds = static_cast<float>(static_cast<double>(result.hit.size()) / job.sampleRate);
    return result;
}

} // namespace kvui
