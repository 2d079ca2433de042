#pragma once
// A rendered buffer played through the processor's output: a candidate sound
// that is not the current one (a variation, a match), heard from the next
// audio block on, added to the output after the kit.
//
// The message thread copies each render into one of kSlots buffers that the
// audio thread is not using and hands it over with one atomic exchange; the
// audio thread takes it at the start of a block and gives it back, with
// another atomic store, when it has played it or a newer one replaces it.
// With three buffers there is always one free: one playing, one handed over
// and not yet taken, one to fill. The audio thread never allocates, frees or
// waits; buffers grow and are freed on the message thread only.
//
// Threads: start from the message thread (one thread at a time); beginBlock
// and mixInto from the audio thread; reset while no audio is processed
// (prepareToPlay).

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace kvproc
{

class RenderedAudition
{
public:
    static constexpr int kSlots = 3;

    // Plays length samples of left and right (right may be the same as
    // left) from the next block on, replacing whatever plays; length 0 stops
    // what plays.
    void start(const float* left, const float* right, std::size_t length);

    // At the start of a block: takes an audition handed over since the last one.
    void beginBlock() noexcept;
    // Adds the next count samples of what plays to left, and to right unless
    // it is nullptr.
    void mixInto(float* left, float* right, int count) noexcept;

    // Drops what plays and what waits.
    void reset() noexcept;

private:
    struct Slot
    {
        std::vector<float> left, right;
        std::size_t length = 0;
        std::atomic<bool> inUse { false }; // handed over or playing: the audio thread's
    };
    std::array<Slot, kSlots> slots;
    std::atomic<int> next { -1 }; // handed over, not yet taken

    // The audio thread's.
    int playing = -1;
    std::size_t position = 0;
};

} // namespace kvproc
