#include "Sound.h"

#include "model/ParamLayout.h"
#include "model/Presets.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <memory>

namespace kvcli
{

std::vector<OptionDef> soundOptionDefs()
{
    return { { "--kit", true, false }, { "--state", true, false }, { "--set", true, true } };
}

bool parseKit(const std::string& text, int& program, std::string& error)
{
    program = findKit(text);
    if (program >= 0)
        return true;
    error = "unknown kit \"" + text + "\" (a factory kit's name or 0 .. "
            + std::to_string(kv::kitPresets().size() - 1) + "; korvane-cli kits lists them)";
    return false;
}

bool parseSound(const ParsedArgs& args, Sound& out, std::string& error)
{
    out = Sound();
    if (args.has("--kit") && !parseKit(args.value("--kit"), out.program, error))
        return false;
    if (args.has("--state"))
    {
        out.stateFile = args.value("--state");
        if (out.stateFile.empty())
        {
            error = "--state: the file name is empty";
            return false;
        }
    }
    for (const auto& text : args.values("--set"))
    {
        Assignment a;
        if (!parseAssignment(text, a, error))
            return false;
        out.sets.push_back(a);
    }
    return true;
}

bool readStateFile(const std::string& path, juce::MemoryBlock& out, std::string& error)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (!file.existsAsFile())
    {
        error = "--state: " + path + " does not exist or is not a file";
        return false;
    }
    out.reset();
    if (!file.loadFileAsData(out))
    {
        error = "--state: cannot read " + path;
        return false;
    }
    return true;
}

namespace
{
// A property the processor's own state never has: it disappears only when
// setStateInformation replaces the parameter tree with the loaded one.
const juce::Identifier kNotLoadedMark { "korvaneCliNotLoaded" };
// The parameter tree's type, as the processor builds it.
const juce::Identifier kStateType { "PARAMS" };
} // namespace

bool loadState(KorvaneProcessor& processor, const juce::MemoryBlock& block, const std::string& name,
               std::string& error)
{
    processor.parameters.state.setProperty(kNotLoadedMark, true, nullptr);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    if (processor.parameters.state.hasProperty(kNotLoadedMark) || !processor.parameters.state.hasType(kStateType))
    {
        processor.parameters.state.removeProperty(kNotLoadedMark, nullptr);
        error = "--state: " + name + " is not a Korvane state file";
        return false;
    }
    return true;
}

void setParameter(KorvaneProcessor& processor, const Assignment& a)
{
    if (a.param == nullptr)
    {
        if (auto* p = processor.parameters.getParameter(kv::kNormalizeId))
            p->setValueNotifyingHost(a.normalize ? 1.0f : 0.0f);
        return;
    }
    if (auto* p = processor.parameters.getParameter(juce::String(a.param->id)))
        p->setValueNotifyingHost(p->convertTo0to1(a.value));
}

bool applySound(KorvaneProcessor& processor, const Sound& sound, std::string& error)
{
    if (sound.program >= 0)
        processor.setCurrentProgram(sound.program);
    if (!sound.stateFile.empty())
    {
        juce::MemoryBlock block;
        if (!readStateFile(sound.stateFile, block, error) || !loadState(processor, block, sound.stateFile, error))
            return false;
    }
    for (const auto& a : sound.sets)
        setParameter(processor, a);
    return true;
}

bool soundValues(const Sound& sound, HostValues& values, bool& normalize, std::string& error)
{
    values = HostValues();
    values.applyKit(sound.program);

    if (!sound.stateFile.empty())
    {
        juce::MemoryBlock block;
        if (!readStateFile(sound.stateFile, block, error))
            return false;
        {
            // The processor decides whether the block is a state it accepts.
            KorvaneProcessor check;
            if (!loadState(check, block, sound.stateFile, error))
                return false;
        }
        // The stored plain values themselves, not the host's float round trip.
        values = HostValues();
        const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
        const juce::ValueTree tree = xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
        for (const auto& child : tree)
        {
            if (!child.hasType("PARAM"))
                continue;
            const std::string id = child.getProperty("id").toString().toStdString();
            const juce::var* stored = child.getPropertyPointer("value");
            if (stored == nullptr)
                continue;
            const double v = static_cast<double>(*stored);
            if (!std::isfinite(v))
                continue;
            if (id == kv::kNormalizeId)
                normalize = v > 0.5;
            else if (const HostParam* p = findHostParam(id))
                values.set(*p, static_cast<float>(v));
        }
    }

    for (const auto& a : sound.sets)
    {
        if (a.param == nullptr)
            normalize = a.normalize;
        else
            values.set(*a.param, a.value);
    }
    return true;
}

} // namespace kvcli
