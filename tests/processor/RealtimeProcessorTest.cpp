// The audio thread as a host drives it: processBlock, with the host setting
// parameters from inside its audio loop (as the VST3 wrapper does while it
// processes), must never allocate. AllocationCounter.h replaces the global
// allocation functions of the whole processor test program.

#include "../AllocationCounter.h"
#include "ProcessorTestUtils.h"

#include "render/RenderHit.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>


namespace
{

using namespace kvtest;

// Every note the processor maps to an instrument, and one it ignores.
constexpr int kMappedNotes[] = { 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 50 };

struct BlockCase
{
    int blockSize;
    int channels; // 1 or 2 on the main output; 14 with the six instrument outputs enabled
};

class RealtimeProcessor : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(RealtimeProcessor, NoAllocationWhileTheHostAutomatesEveryParameter)
{
    const BlockCase c = GetParam();
    constexpr int kPrepared = 512;

    KorvaneProcessor proc;
    if (c.channels == 14)
    {
        for (int b = 1; b <= kv::kNumInsts; ++b)
            ASSERT_TRUE(proc.getBus(false, b)->enable(true));
    }
    else
    {
        proc.setPlayConfigDetails(0, c.channels, kRate, kPrepared);
    }
    ASSERT_EQ(proc.getTotalNumOutputChannels(), c.channels);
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
        allocations += kvtest::allocationsDuring([&] {
            midi.addEvent(juce::MidiMessage::noteOn(10, note, static_cast<juce::uint8>(40 + b % 80)), 0);
            // The host moves one parameter before the block and another in
            // between, as a wrapper applying its automation does.
            auto* p = params[b % params.size()];
            p->setValueNotifyingHost(std::fmod(p->getValue() + 0.31f, 1.0f));
            proc.processBlock(buffer, midi);
            auto* q = params[(b * 7 + 3) % params.size()];
            q->setValueNotifyingHost(std::fmod(q->getValue() + 0.17f, 1.0f));
        });
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < c.blockSize; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i)));
    }
    EXPECT_EQ(allocations, 0) << "block size " << c.blockSize << ", " << c.channels << " channel(s)";
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, RealtimeProcessor,
                         ::testing::Values(BlockCase { 1, 2 }, BlockCase { 64, 2 }, BlockCase { 512, 2 },
                                           BlockCase { 2048, 2 }, // larger than prepared
                                           BlockCase { 2048, 1 }, BlockCase { 512, 14 }),
                         [](const auto& info) {
                             return "block" + std::to_string(info.param.blockSize) + "_"
                                    + (info.param.channels == 1   ? "mono"
                                       : info.param.channels == 2 ? "stereo"
                                                                  : "instrument_outputs");
                         });

// MIDI the processor does not play (SysEx above all, of any length) must not
// make the audio thread allocate, nor reach the keyboard state, which would
// build a message for it under the lock it shares with the message thread.
TEST(RealtimeProcessorMidi, NoAllocationForSysExOfAnySizeOrOtherMessages)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);

    // 65529 is the largest event after which JUCE 7.0.5's MidiBuffer can
    // still add another: it adds an event's size and header in 16 bits, so
    // one of 65530..65535 bytes (the most it accepts) garbles every event
    // added after it. A host's buffer like that must not crash the processor
    // either, though the note after it may be lost in the garble.
    const int sizes[] = { 3, 4, 8, 9, 16, 64, 1024, 4096, 65529, 65535 };
    for (int size : sizes)
    {
        SCOPED_TRACE(size);
        // F0, data bytes, F7.
        std::vector<juce::uint8> sysex(static_cast<size_t>(size), 0x11);
        sysex.front() = 0xF0;
        sysex.back() = 0xF7;
        juce::MidiBuffer midi;
        midi.ensureSize(static_cast<size_t>(size) * 4 + 4096);
        midi.addEvent(sysex.data(), size, 0);
        midi.addEvent(juce::MidiMessage::pitchWheel(1, 9000), 1);
        midi.addEvent(juce::MidiMessage::controllerEvent(1, 7, 100), 2);
        midi.addEvent(juce::MidiMessage::programChange(10, 5), 3);
        midi.addEvent(juce::MidiMessage::channelPressureChange(10, 40), 4);
        midi.addEvent(sysex.data(), size, 5);
        midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(100)), 6);
        midi.addEvent(sysex.data(), size, 7);
        midi.addEvent(juce::MidiMessage::noteOff(10, 38), 8);
        proc.audition(4, 0.5f); // an audition waiting as well: merged into the block
        proc.hitFlash[1].store(0.0f);
        proc.hitFlash[4].store(0.0f);

        buffer.clear();
        const long allocations = kvtest::allocationsDuring([&] { proc.processBlock(buffer, midi); });
        EXPECT_EQ(allocations, 0);
        if (size <= 65529)
            EXPECT_NEAR(proc.hitFlash[1].load(), 100.0f / 127.0f, 1e-6f) << "the note among them still plays";
        EXPECT_GT(proc.hitFlash[4].load(), 0.0f) << "the audition plays";
        EXPECT_TRUE(midi.isEmpty()) << "the processor emits no MIDI";
    }
}

// Rendered auditions are handed to the audio thread in buffers filled on the
// message thread: playing one, replacing one in the middle of playing, and
// coming to its end neither allocate nor free anything on the audio thread.
TEST(RealtimeProcessorAudition, NoAllocationOrFreeWhileAuditionsPlayAndReplaceEachOther)
{
    KorvaneProcessor proc;
    proc.prepareToPlay(kRate, kBlock);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    midi.ensureSize(4096);

    // Renders of several lengths: shorter than a block, a few blocks, long.
    std::vector<kv::Rendered> renders;
    for (int length : { 10, kBlock, 3 * kBlock + 7, 40 * kBlock })
    {
        kv::Rendered r;
        r.left.assign(static_cast<size_t>(length), 0.1f);
        r.right.assign(static_cast<size_t>(length), -0.1f);
        renders.push_back(r);
    }

    kvtest::HeapUse use;
    float heard = 0.0f;
    for (int b = 0; b < 200; ++b)
    {
        // On the message thread, between blocks: a new audition now and then,
        // often while the one before still plays, sometimes two at once.
        if (b % 3 == 0)
            ASSERT_TRUE(proc.auditionRendered(renders[static_cast<size_t>(b / 3) % renders.size()]));
        if (b % 17 == 0)
            ASSERT_TRUE(proc.auditionRendered(renders.back()));
        buffer.clear();
        midi.clear();
        const auto block = kvtest::heapUseDuring([&] {
            if (b % 5 == 0)
                midi.addEvent(juce::MidiMessage::noteOn(10, 38, static_cast<juce::uint8>(90)), 3);
            proc.processBlock(buffer, midi);
        });
        use.allocations += block.allocations;
        use.frees += block.frees;
        heard = std::max(heard, buffer.getMagnitude(0, 0, kBlock));
    }
    EXPECT_EQ(use.allocations, 0);
    EXPECT_EQ(use.frees, 0);
    EXPECT_GT(heard, 0.05f);
}

// A VST3 host may move the "Program" parameter from its audio thread. Asking
// for a program there neither waits for the sound's change lock nor
// allocates: it returns while a change on the message thread holds the sound,
// and the kit is the sound once audio has run and the message thread looked.
TEST(RealtimeProcessorProgram, AProgramAskedForOnTheAudioThreadNeitherWaitsNorAllocates)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_VST3);
    KorvaneProcessor proc;
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    proc.prepareToPlay(kRate, kBlock);

    // Called inside the next change of the sound, which holds the lock.
    struct AskDuringAChange : juce::AudioProcessorParameter::Listener
    {
        explicit AskDuringAChange(KorvaneProcessor& p) : proc(p) {}
        void parameterValueChanged(int, float) override
        {
            if (audio.joinable())
                return;
            audio = std::thread([this] {
                allocations = kvtest::allocationsDuring([&] { proc.setCurrentProgram(4); });
                returned = true;
            });
            for (int ms = 0; ms < 2000 && !returned; ++ms)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            returnedDuringTheChange = returned.load();
        }
        void parameterGestureChanged(int, bool) override {}

        KorvaneProcessor& proc;
        std::thread audio;
        std::atomic<bool> returned { false };
        bool returnedDuringTheChange = false;
        long allocations = -1;
    } ask(proc);

    auto& tune = param(proc, "kick_tune");
    tune.addListener(&ask);
    proc.setCurrentProgram(1); // "808" moves the kick's tune
    tune.removeListener(&ask);
    ASSERT_TRUE(ask.audio.joinable());
    ask.audio.join();
    EXPECT_TRUE(ask.returnedDuringTheChange) << "it waited for the sound's change lock";
    EXPECT_EQ(ask.allocations, 0);
    EXPECT_EQ(proc.getCurrentProgram(), 4);

    runBlock(proc, kBlock);
    proc.applyPendingProgram();
    KorvaneProcessor reference; // by the same way: "808", then kit 4
    reference.setCurrentProgram(1);
    reference.setCurrentProgram(4);
    EXPECT_EQ(proc.currentKitParams(), reference.currentKitParams());
}

// The counter itself works: an allocation on the counting thread is seen.
TEST(RealtimeProcessorCounter, SeesAnAllocation)
{
    int* p = nullptr;
    EXPECT_EQ(kvtest::allocationsDuring([&] { p = new int(3); }), 1);
    delete p;
#if KVTEST_COUNTS_MALLOC
    void* block = nullptr;
    const auto use = kvtest::heapUseDuring([&] {
        block = std::malloc(100);
        std::free(block);
    });
    EXPECT_EQ(use.allocations, 1) << "malloc is counted too";
    EXPECT_EQ(use.frees, 1);
#endif
}

} // namespace
