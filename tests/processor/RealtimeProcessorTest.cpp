// The audio thread as a host drives it: processBlock, with the host setting
// parameters from inside its audio loop (as the VST3 wrapper does while it
// processes), must never allocate. This file replaces the global allocation
// functions for the whole processor test program with versions that count the
// allocations of one thread while that thread has counting switched on.

#include "ProcessorTestUtils.h"

#include <cstdlib>
#include <new>

namespace
{

thread_local bool tCounting = false;
thread_local long tAllocations = 0;

void* countedAlloc(std::size_t size)
{
    if (tCounting)
        ++tAllocations;
    if (size == 0)
        size = 1;
    return std::malloc(size);
}

// Kept out of line so that the compiler does not pair the inlined free()
// with a new-expression and warn about a mismatch.
[[gnu::noinline]] void releaseBlock(void* p) noexcept { std::free(p); }

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = countedAlloc(size))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size)
{
    if (void* p = countedAlloc(size))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size); }
void operator delete(void* p) noexcept { releaseBlock(p); }
void operator delete[](void* p) noexcept { releaseBlock(p); }
void operator delete(void* p, std::size_t) noexcept { releaseBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { releaseBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { releaseBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { releaseBlock(p); }

namespace
{

using namespace kvtest;

struct ScopedCounting
{
    ScopedCounting()
    {
        tAllocations = 0;
        tCounting = true;
    }
    ~ScopedCounting() { tCounting = false; }
};

// Every note the processor maps to an instrument, and one it ignores.
constexpr int kMappedNotes[] = { 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50 };

struct BlockCase
{
    int blockSize;
    int channels;
};

class RealtimeProcessor : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(RealtimeProcessor, NoAllocationWhileTheHostAutomatesEveryParameter)
{
    const BlockCase c = GetParam();
    constexpr int kPrepared = 512;

    KorvaneProcessor proc;
    proc.setPlayConfigDetails(0, c.channels, kRate, kPrepared);
    proc.prepareToPlay(kRate, kPrepared);

    // Everything the loop needs is made before counting starts.
    juce::AudioBuffer<float> buffer(c.channels, c.blockSize);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);
    const auto& params = proc.getParameters();

    // Enough blocks to strike every note and to sweep every parameter twice.
    const int blocks = std::max(2 * params.size(), 2 * static_cast<int>(std::size(kMappedNotes)) + 4);
    long allocations = 0;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        midi.clear();
        const int note = kMappedNotes[static_cast<size_t>(b) % std::size(kMappedNotes)];
        {
            const ScopedCounting counting;
            midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(40 + b % 80)), 0);
            // The host moves one parameter before the block and another in
            // between, as a wrapper applying its automation does.
            auto* p = params[b % params.size()];
            p->setValueNotifyingHost(std::fmod(p->getValue() + 0.31f, 1.0f));
            proc.processBlock(buffer, midi);
            auto* q = params[(b * 7 + 3) % params.size()];
            q->setValueNotifyingHost(std::fmod(q->getValue() + 0.17f, 1.0f));
            allocations += tAllocations;
        }
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
    }
    EXPECT_EQ(allocations, 0) << "block size " << c.blockSize << ", " << c.channels << " channel(s)";
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RealtimeProcessor,
                         ::testing::Values(BlockCase { 1, 2 }, BlockCase { 64, 2 }, BlockCase { 512, 2 },
                                           BlockCase { 2048, 2 }, // larger than prepared
                                           BlockCase { 2048, 1 }),
                         [](const auto& info) {
                             return "block" + std::to_string(info.param.blockSize) + "_"
                                    + (info.param.channels == 1 ? "mono" : "stereo");
                         });

// The counter itself works: an allocation on the counting thread is seen.
TEST(RealtimeProcessorCounter, SeesAnAllocation)
{
    long seen = 0;
    {
        const ScopedCounting counting;
        auto* p = new int(3);
        seen = tAllocations;
        delete p;
    }
    EXPECT_EQ(seen, 1);
}

} // namespace
