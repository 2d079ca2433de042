// A sound change is heard whole or not at all. One thread plays blocks with
// notes, as a host's audio thread does; another changes programs, runs
// Randomize Kit, Generate and Mutate, restores states and moves parameters,
// and after each change notes the complete sound it left. Every snapshot the
// audio thread takes must be one of those complete sounds. Built a second time
// under ThreadSanitizer by `make test`, which must then report nothing.

#include "ProcessorTestUtils.h"

#include "model/Presets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace kvtest;

class SoundChangeThreads : public ::testing::Test
{
protected:
    KorvaneProcessor proc;

    std::mutex soundsMutex;
    std::vector<kv::KitParams> completeSounds; // every sound the changer left

    void noteSound()
    {
        const kv::KitParams now = proc.currentKitParams();
        const std::lock_guard<std::mutex> lock(soundsMutex);
        completeSounds.push_back(now);
    }
};

TEST_F(SoundChangeThreads, EverySnapshotIsACompleteSound)
{
    proc.prepareToPlay(kRate, 128);
    noteSound();

    // Two saved states of very different sounds, made before the threads start.
    juce::MemoryBlock stateA, stateB;
    proc.setCurrentProgram(2);
    proc.getStateInformation(stateA);
    proc.randomizeKit(99);
    proc.getStateInformation(stateB);
    proc.setCurrentProgram(0);
    noteSound();
    noteSound();

    std::atomic<bool> done { false };
    std::vector<kv::KitParams> seen;
    seen.reserve(1 << 20);

    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        int block = 0;
        while (!done.load())
        {
            // The snapshot a block plays is the one currentKitParams gives on
            // this thread. Between blocks it is taken many more times, so that
            // snapshots fall inside the changes, not only between them.
            for (int i = 0; i < 8 && seen.size() < seen.capacity(); ++i)
                seen.push_back(proc.currentKitParams());
            buffer.clear();
            midi.clear();
            midi.addEvent(juce::MidiMessage::noteOn(10, 36 + block % 11, static_cast<juce::uint8>(100)), block % 128);
            proc.processBlock(buffer, midi);
            ++block;
        }
    });

    const int programs = proc.getNumPrograms();
    const auto& params = proc.getParameters();
    for (int round = 0; round < 150; ++round)
    {
        proc.setCurrentProgram(round % programs);
        noteSound();
        proc.randomizeKit(round);
        noteSound();
        proc.randomize(round % kv::kNumInsts, round + 1000);
        noteSound();
        proc.mutate((round + 3) % kv::kNumInsts, round + 2000);
        noteSound();
        const auto& state = round % 2 == 0 ? stateA : stateB;
        proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        noteSound();
        auto* p = params[(round * 13) % params.size()];
        p->setValueNotifyingHost(std::fmod(p->getValue() + 0.41f, 1.0f));
        noteSound();
        proc.undo();
        noteSound();
    }
    done.store(true);
    audio.join();

    ASSERT_GT(seen.size(), 10u);
    size_t torn = 0;
    for (const auto& snapshot : seen)
        if (std::find(completeSounds.begin(), completeSounds.end(), snapshot) == completeSounds.end())
            ++torn;
    EXPECT_EQ(torn, 0u) << "of " << seen.size() << " snapshots";
}

} // namespace
