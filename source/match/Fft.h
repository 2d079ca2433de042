#pragma once
// Real-input FFTs through FFTW (single precision). A plan is made once per
// size, under a mutex because FFTW's planner is not thread-safe, with
// FFTW_ESTIMATE so that the plan, and with it every result, does not depend
// on timing. Each thread transforms in buffers of its own (allocated by
// fftwf_malloc, so their alignment is the planner's), through the new-array
// execute function, which may run on any thread.

#include <fftw3.h>

#include <vector>

namespace kvmatch
{

struct FftScratch
{
    explicit FftScratch(int size);
    ~FftScratch();
    FftScratch(const FftScratch&) = delete;
    FftScratch& operator=(const FftScratch&) = delete;

    // Transforms in[0 .. size) into out[0 .. size / 2].
    void execute();

    int size;
    float* in;
    fftwf_complex* out;
    std::vector<float> power; // size / 2 + 1 values for the caller's use
    fftwf_plan plan;
};

// This thread's scratch for a transform of `size` samples (a power of two).
FftScratch& scratchFor(int size);

} // namespace kvmatch
