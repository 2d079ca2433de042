// Programs and saved state, as the host and the producer change them: the
// factory kits as programs (a VST3 host's change from its own thread waits,
// see kvproc::PendingProgram), the state block written and restored (checked
// by kvstate, see StateFormat.h), and states the producer loads as undo steps.

#include "PluginProcessor.h"

#include "StateFormat.h"

#include "model/Presets.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

int KorvaneProcessor::getNumPrograms()
{
    return static_cast<int>(kv::kitPresets().size());
}

int KorvaneProcessor::getCurrentProgram()
{
    return currentProgram.load();
}

void KorvaneProcessor::setCurrentProgram(int index)
{
    const auto& presets = kv::kitPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;

    // A VST3 host's program change from its own thread waits (see
    // kvproc::PendingProgram for why). Asking for it takes no lock and
    // allocates nothing, so a host may do it from its audio thread too.
    if (wrapperType == wrapperType_VST3 && !juce::MessageManager::existsAndIsCurrentThread())
    {
        pendingProgram.request(index, currentProgram.load());
        currentProgram.store(index); // the host reads its program back at once
        return;
    }
    applyProgram(index);
}

void KorvaneProcessor::applyPendingProgram()
{
    std::vector<juce::AudioProcessorParameter*> announce;
    {
        const std::lock_guard<std::recursive_mutex> lock(sound.mutex());
        if (const int index = pendingProgram.takeIfDue(); index >= 0)
            applyProgram(index);
        announce.swap(unannounced);
    }
    // A program change made off the message thread moved these; JUCE's VST3
    // wrapper tells the host only of changes made on the message thread, so
    // each is told again from here, at its value now, as a change of our own.
    const kvproc::LiveSound::OwnValues own;
    for (auto* p : announce)
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->getValue());
        p->endChangeGesture();
    }
}

void KorvaneProcessor::cancelWaitingProgram()
{
    int before = -1;
    {
        const std::lock_guard<std::recursive_mutex> lock(sound.mutex());
        before = pendingProgram.cancel();
        if (before >= 0)
            currentProgram.store(before);
    }
    if (before >= 0)
        updateHostDisplay(ChangeDetails().withProgramChanged(true)); // the host's program follows
}

void KorvaneProcessor::chooseKit(int index)
{
    const auto& presets = kv::kitPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return;
    steps.record(juce::String("Kit ") + presets[static_cast<size_t>(index)].name, [this, index] { applyProgram(index); });
}

void KorvaneProcessor::applyProgram(int index)
{
    const kvproc::Targets targets = sound.kitTargets(index);
    if (targets.empty())
        return;
    const kvproc::LiveSound::ScopedChange change(sound);
    pendingProgram.cancel(); // this program change overtakes any still waiting
    currentProgram.store(index);
    setCurrentKitName({});
    const auto moved = sound.setNormalised(targets);
    if (!moved.empty() && !juce::MessageManager::existsAndIsCurrentThread())
    {
        // Told to the host again from the message thread (applyPendingProgram).
        for (auto* p : moved)
            if (std::find(unannounced.begin(), unannounced.end(), p) == unannounced.end())
                unannounced.push_back(p);
        pendingProgram.wake();
    }
}

const juce::String KorvaneProcessor::getProgramName(int index)
{
    const auto& presets = kv::kitPresets();
    if (index < 0 || index >= static_cast<int>(presets.size()))
        return {};
    return presets[static_cast<size_t>(index)].name;
}

void KorvaneProcessor::changeProgramName(int, const juce::String&)
{
    // The factory kits' names are fixed.
}

void KorvaneProcessor::applyWaitingProgramNow()
{
    // On the message thread JUCE's VST3 wrapper tells the host of each
    // parameter as the program moves it. Off it, the wrapper would keep the
    // changes for the next audio block, and a host that saves would hold a
    // state with the kit's values while it still shows the values from
    // before. So the message thread applies the program while this thread
    // waits. Should it not come in time (a host that waits for this call on
    // the thread the wrapper uses as its message thread), the program is
    // applied here and the host hears of it from the message thread afterwards.
    if (!juce::MessageManager::existsAndIsCurrentThread() && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && pendingProgram.waiting() >= 0)
        pendingProgram.handOver(std::chrono::milliseconds(kHandOverMs));

    const std::lock_guard<std::recursive_mutex> lock(sound.mutex());
    if (const int index = pendingProgram.take(); index >= 0)
        applyProgram(index);
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A program change still waiting belongs to the state the host asks for,
    // and the host knows its values before it has the state.
    applyWaitingProgramNow();
    auto state = parameters.copyState();
    state.setProperty("program", currentProgram.load(), nullptr);
    state.setProperty("selected", selected.load(), nullptr);
    // A user kit's name, so a reopened project exports into the same folder.
    // Older versions ignore the attribute.
    if (const auto kitName = userKitNameNow(); kitName.isNotEmpty())
        state.setProperty("kitName", kitName, nullptr);
    // The editor's zoom, so a reopened project shows it at the same size.
    if (const float scale = editorScale.load(); scale != 1.0f)
        state.setProperty(kvstate::kEditorScaleAttr, scale, nullptr);
    // The export format, so a reopened project exports as it did.
    kvstate::writeExportFormat(state, exportFormat());
    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // A host restoring a project: not a step in the producer's history, and
    // the editor opens at the project's zoom; exports take its format.
    float scale = 1.0f;
    kvexport::ExportFormat format;
    if (restoreState(data, sizeInBytes, nullptr, &scale, &format))
    {
        editorScale.store(scale);
        setExportFormat(format);
    }
}

float KorvaneProcessor::limitEditorScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0)
        return 1.0f;
    return juce::jlimit(kMinEditorScale, kMaxEditorScale, static_cast<float>(scale));
}

bool KorvaneProcessor::restoreState(const void* data, int sizeInBytes, juce::String* problem)
{
    return restoreState(data, sizeInBytes, problem, nullptr);
}

bool KorvaneProcessor::restoreState(const void* data, int sizeInBytes, juce::String* problem, float* editorScaleOut,
                                    kvexport::ExportFormat* formatOut)
{
    kvstate::State state;
    juce::String why;
    if (sizeInBytes < 0 || !kvstate::readState(data, static_cast<size_t>(sizeInBytes), state, why))
    {
        if (problem != nullptr)
            *problem = why;
        return false;
    }

    const kvproc::LiveSound::ScopedChange change(sound);
    pendingProgram.cancel(); // the restored state is the sound, not a kit chosen before it
    currentProgram.store(state.program);
    selected.store(state.selected);
    setCurrentKitName(state.kitName);
    if (editorScaleOut != nullptr)
        *editorScaleOut = limitEditorScale(state.editorScale);
    if (formatOut != nullptr)
        *formatOut = state.exportFormat;
    const kvproc::LiveSound::OwnValues own;
    parameters.replaceState(state.tree);
    return true;
}

bool KorvaneProcessor::loadSoundState(const void* data, int sizeInBytes, const juce::String& stepName,
                                      const juce::String& kitName, juce::String* problem)
{
    bool ok = false;
    steps.record(stepName, [&] {
        ok = restoreState(data, sizeInBytes, problem);
        if (ok && kitName.isNotEmpty())
            setCurrentKitName(kitName);
    });
    return ok;
}

