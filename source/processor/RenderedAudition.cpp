#include "RenderedAudition.h"

#include <algorithm>

namespace kvproc
{

void RenderedAudition::start(const float* left, const float* right, std::size_t length)
{
    // A buffer the audio thread neither plays nor has been handed.
    Slot* free = nullptr;
    int index = 0;
    for (; index < kSlots; ++index)
    {
        if (!slots[static_cast<size_t>(index)].inUse.load(std::memory_order_acquire))
        {
            free = &slots[static_cast<size_t>(index)];
            break;
        }
    }
    if (free == nullptr)
        return; // cannot happen with one caller at a time: at most two are in use

    free->left.assign(left, left + length);
    free->right.assign(right, right + length);
    free->length = length;
    free->inUse.store(true, std::memory_order_relaxed);
    // Release: the samples are written before the audio thread can take them.
    const int untaken = next.exchange(index, std::memory_order_acq_rel);
    if (untaken >= 0)
        slots[static_cast<size_t>(untaken)].inUse.store(false, std::memory_order_release);
}

void RenderedAudition::beginBlock() noexcept
{
    const int taken = next.exchange(-1, std::memory_order_acq_rel);
    if (taken < 0)
        return;
    if (playing >= 0)
        slots[static_cast<size_t>(playing)].inUse.store(false, std::memory_order_release);
    playing = taken;
    position = 0;
}

void RenderedAudition::mixInto(float* left, float* right, int count) noexcept
{
    if (playing < 0 || count <= 0)
        return;
    Slot& slot = slots[static_cast<size_t>(playing)];
    const std::size_t n = std::min(static_cast<std::size_t>(count), slot.length - position);
    const float* l = slot.left.data() + position;
    const float* r = slot.right.data() + position;
    for (std::size_t i = 0; i < n; ++i)
        left[i] += l[i];
    if (right != nullptr)
        for (std::size_t i = 0; i < n; ++i)
            right[i] += r[i];
    position += n;
    if (position >= slot.length)
    {
        slot.inUse.store(false, std::memory_order_release); // played to its end: the message thread's again
        playing = -1;
    }
}

void RenderedAudition::reset() noexcept
{
    const int untaken = next.exchange(-1, std::memory_order_acq_rel);
    if (untaken >= 0)
        slots[static_cast<size_t>(untaken)].inUse.store(false, std::memory_order_release);
    if (playing >= 0)
        slots[static_cast<size_t>(playing)].inUse.store(false, std::memory_order_release);
    playing = -1;
    position = 0;
}

} // namespace kvproc
