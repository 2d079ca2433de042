/*
 * Keeps one shared FFTW real-to-complex plan per transform size for the whole program, created on
 * first request under a single mutex. Each thread also gets its own set of in, out and power
 * buffers per size. A thread's scratch runs the shared plan on its own buffers, so transforms need
 * no lock.
 */
#include "Fft.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace kvmatch
{

namespace
{
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

// One plan per size for the whole program, made on first use and destroyed
// when the program ends (after every search thread has been joined).
struct Plans
{
    std::map<int, fftwf_plan> bySize;
    ~Plans()
    {
        for (auto& entry : bySize)
            fftwf_destroy_plan(entry.second);
    }
};

fftwf_plan planFor(int size)
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    static Plans all;
    auto& plans = all.bySize;
    auto it = plans.find(size);
    if (it != plans.end())
        return it->second;
    // These buffers exist only so the planner has arrays to plan against, and they are freed at
    // once. Later transforms pass each scratch's own fftwf-allocated arrays to the new-array
    // execute function.
    float* in = fftwf_alloc_real(static_cast<size_t>(size));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(size / 2 + 1));
    const fftwf_plan p = fftwf_plan_dft_r2c_1d(size, in, out, FFTW_ESTIMATE);
    fftwf_free(in);
    fftwf_free(out);
    if (p == nullptr)
        throw std::bad_alloc();
    plans.emplace(size, p);
    return p;
}
} // namespace

FftScratch::FftScratch(int n)
    : size(n),
      in(fftwf_alloc_real(static_cast<size_t>(n))),
      out(fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1))),
      power(static_cast<size_t>(n / 2 + 1)),
      plan(planFor(n))
{
    if (in == nullptr || out == nullptr)
    {
        fftwf_free(in);
        fftwf_free(out);
        throw std::bad_alloc();
    }
}

FftScratch::~FftScratch()
{
    fftwf_free(in);
    fftwf_free(out);
}

void FftScratch::execute()
{
    fftwf_execute_dft_r2c(plan, in, out);
}

FftScratch& scratchFor(int size)
{
    // The scratch is thread_local, so no two threads ever share buffers. A scratch lives until its
    // thread ends.
    thread_local std::map<int, std::unique_ptr<FftScratch>> scratch;
    auto& s = scratch[size];
    if (!s)
        s = std::make_unique<FftScratch>(size);
    return *s;
}

} // namespace kvmatch
