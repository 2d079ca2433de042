// A VST3 host's program change from its own thread: applied once audio has
// run, and cancelled by a state restore that comes first, as when a host
// reopening a project re-applies its remembered kit before the saved state.

#include "ProcessorTestUtils.h"

#include <thread>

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

} // namespace
