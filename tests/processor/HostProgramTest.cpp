// A VST3 host's program change from its own thread: applied once audio has
// run, and cancelled by a state restore that comes first, as when a host
// reopening a project re-applies its remembered kit before the saved state.

#include "ProcessorTestUtils.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace juce
{
// JUCE's own message pump step (juce_MessageManager.cpp): the test delivers
// the message thread's messages itself, without a running loop.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace kvtest;

namespace
{

std::unique_ptr<KorvaneProcessor> makeAs(juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(type);
    auto proc = std::make_unique<KorvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return proc;
}

void changeProgramFromHostThread(KorvaneProcessor& proc, int index)
{
    std::thread host([&] { proc.setCurrentProgram(index); });
    host.join();
}

TEST(HostProgramChange, ARestoreAfterTheHostsKitKeepsTheSavedSound)
{
    // The project as saved: kit 909 with the kick's decay turned up.
    KorvaneProcessor saved;
    saved.setCurrentProgram(2);
    setPlain(saved, "kick_decay", 1.64f);
    const auto block = stateOf(saved);

    auto proc = makeAs(juce::AudioProcessor::wrapperType_VST3);
    proc->prepareToPlay(kRate, kBlock);
    changeProgramFromHostThread(*proc, 2);
    EXPECT_EQ(proc->getCurrentProgram(), 2);
    proc->setStateInformation(block.getData(), static_cast<int>(block.getSize()));

    runBlock(*proc, kBlock);
    proc->applyPendingProgram();
    EXPECT_EQ(stateOf(*proc), block);
    EXPECT_NEAR(proc->currentKitParams()[kv::kDecay], 1.64f, 1e-5f);
}

TEST(HostProgramChange, AKitChosenOnPurposeLoadsOnceAudioRuns)
{
    auto proc = makeAs(juce::AudioProcessor::wrapperType_VST3);
    proc->prepareToPlay(kRate, kBlock);
    setPlain(*proc, "kick_decay", 1.64f);

    changeProgramFromHostThread(*proc, 2);
    proc->applyPendingProgram(); // no audio yet: still waiting
    EXPECT_NEAR(param(*proc, "kick_decay").convertFrom0to1(param(*proc, "kick_decay").getValue()), 1.64f, 1e-4f);

    runBlock(*proc, kBlock);
    proc->applyPendingProgram();
    KorvaneProcessor reference;
    reference.setCurrentProgram(2);
    EXPECT_EQ(proc->currentKitParams(), reference.currentKitParams());
    EXPECT_EQ(proc->getCurrentProgram(), 2);
}

TEST(HostProgramChange, OtherFormatsAndTheMessageThreadApplyAtOnce)
{
    KorvaneProcessor reference;
    reference.setCurrentProgram(5);

    auto lv2 = makeAs(juce::AudioProcessor::wrapperType_LV2);
    changeProgramFromHostThread(*lv2, 5);
    EXPECT_EQ(lv2->currentKitParams(), reference.currentKitParams());

    auto vst3 = makeAs(juce::AudioProcessor::wrapperType_VST3);
    vst3->setCurrentProgram(5); // the test's main thread is the message thread
    EXPECT_EQ(vst3->currentKitParams(), reference.currentKitParams());
}

TEST(HostProgramChange, SavingWhileAProgramWaitsSavesTheKit)
{
    auto proc = makeAs(juce::AudioProcessor::wrapperType_VST3);
    changeProgramFromHostThread(*proc, 3);
    KorvaneProcessor reference;
    reference.setCurrentProgram(3);
    EXPECT_EQ(stateOf(*proc), stateOf(reference));
}

// A host saving from its own thread while a program waits: the save waits
// while the message thread applies the kit, where JUCE's VST3 wrapper tells
// the host of each parameter as it moves, so the host knows the kit's values
// before it has the state. A message thread that does not answer in time
// (here: one whose messages nobody delivers) leaves the kit to the saving
// thread, and the host is told from the message thread afterwards. Either way
// the state holds the kit.
TEST(HostProgramChange, ASaveFromTheHostsThreadHasTheMessageThreadApplyTheKit)
{
    KorvaneProcessor reference;
    reference.setCurrentProgram(3);

    struct Where : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override
        {
            (juce::MessageManager::existsAndIsCurrentThread() ? onMessageThread : elsewhere) = true;
        }
        void parameterGestureChanged(int, bool) override {}
        std::atomic<bool> onMessageThread { false };
        std::atomic<bool> elsewhere { false };
    };

    for (const bool delivered : { true, false })
    {
        SCOPED_TRACE(delivered ? "messages delivered" : "no messages delivered");
        auto proc = makeAs(juce::AudioProcessor::wrapperType_VST3);
        changeProgramFromHostThread(*proc, 3);
        Where where;
        for (auto* p : proc->getParameters())
            p->addListener(&where);

        juce::MemoryBlock saved;
        std::atomic<bool> done { false };
        std::thread host([&] {
            saved = stateOf(*proc);
            done = true;
        });
        while (!done)
        {
            if (delivered)
                juce::dispatchNextMessageOnSystemQueue(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host.join();
        EXPECT_EQ(saved, stateOf(reference));
        EXPECT_EQ(where.onMessageThread.load(), delivered);
        EXPECT_EQ(where.elsewhere.load(), !delivered);

        // Applied on the saving thread: told again from the message thread
        // when it comes to it.
        if (!delivered)
        {
            proc->applyPendingProgram();
            EXPECT_TRUE(where.onMessageThread.load());
        }
        for (auto* p : proc->getParameters())
            p->removeListener(&where);
    }
}

// A change the producer makes while a host's program change still waits
// (Undo, Redo, Generate, Mutate, Randomize Kit, loading one of the user's
// kits) overtakes it: the kit does not land afterwards, outside the undo
// history, nor in a state saved meanwhile ("Save Kit..." would save the
// factory kit instead of the sound in front of the producer).
TEST(HostProgramChange, AProducersChangeCancelsAProgramStillWaiting)
{
    KorvaneProcessor other;
    other.setCurrentProgram(6);
    setPlain(other, "clap_decay", 0.4f);
    const auto userKit = stateOf(other);

    const std::pair<const char*, std::function<void(KorvaneProcessor&)>> operations[] = {
        { "Undo", [](KorvaneProcessor& p) { p.undo(); } },
        { "Redo", [](KorvaneProcessor& p) { p.redo(); } },
        { "Generate", [](KorvaneProcessor& p) { p.randomize(3, 31); } },
        { "Mutate", [](KorvaneProcessor& p) { p.mutate(4, 32); } },
        { "Randomize Kit", [](KorvaneProcessor& p) { p.randomizeKit(33); } },
        { "a user kit", [&](KorvaneProcessor& p) {
              ASSERT_TRUE(p.loadSoundState(userKit.getData(), static_cast<int>(userKit.getSize()), "Kit Mine", "Mine"));
          } },
    };
    KorvaneProcessor hostsKit;
    hostsKit.setCurrentProgram(2);

    for (const auto& [name, operation] : operations)
    {
        SCOPED_TRACE(name);
        auto proc = makeAs(juce::AudioProcessor::wrapperType_VST3);
        proc->prepareToPlay(kRate, kBlock);
        proc->setCurrentProgram(1);
        proc->randomize(0, 1);
        proc->randomize(1, 2);
        proc->undo(); // one step to undo, one to redo
        const auto before = proc->currentKitParams();

        changeProgramFromHostThread(*proc, 2);
        operation(*proc);
        const auto after = proc->currentKitParams();
        const int program = proc->getCurrentProgram();
        ASSERT_NE(after, hostsKit.currentKitParams());

        // Saved meanwhile, and once the audio has run.
        auto saved = stateOf(*proc);
        EXPECT_EQ(proc->currentKitParams(), after) << "a save applied the host's kit";
        runBlock(*proc, kBlock);
        proc->applyPendingProgram();
        EXPECT_EQ(proc->currentKitParams(), after) << "the host's kit landed afterwards";
        EXPECT_EQ(stateOf(*proc), saved);
        EXPECT_NE(program, 2) << "the program the host asked for is not the sound's";

        // And the step comes back out as it went in.
        if (std::string(name) != "Undo" && std::string(name) != "Redo")
        {
            proc->undo();
            EXPECT_EQ(proc->currentKitParams(), before);
            EXPECT_EQ(proc->getCurrentProgram(), 1);
        }
    }
}

} // namespace
