/*
 * Reads --kit, --state and --set into a Sound, then applies it in one of two ways. applySound
 * drives a KorvaneProcessor: factory program, user kit state, state file, then each --set in the
 * order given, each layer overriding the last. soundValues builds HostValues from the same layers
 * for render, reading the plain values stored in the state XML instead of the processor's
 * normalised ones. Every failure leaves a one-line reason in error that names the option or file
 * it came from.
 */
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

bool parseKit(const std::string& text, int& program, std::optional<kvkits::UserKit>& userKit,
              std::string& error)
{
    // A factory name is tried first, then a user kit, then a program number. So a user kit named
    // "3" wins over factory program 3.
    program = findKitByName(text);
    // Clearing userKit up front keeps a previous call's kit from surviving a lookup by factory
    // name or number.
    userKit.reset();
    if (program >= 0)
        return true;
    userKit = kvkits::findUserKit(juce::String(text));
    if (userKit.has_value())
        return true;
    program = findKitByNumber(text);
    if (program >= 0)
        return true;
    // The accepted numbers run from 0 to the number of factory kits minus one.
    error = "unknown kit \"" + text + "\" (a factory kit's name or 0 .. "
            + std::to_string(kv::kitPresets().size() - 1) + ", or one of your kits; korvane-cli kits lists them)";
    return false;
}

bool parseSound(const ParsedArgs& args, Sound& out, std::string& error)
{
    // The Sound is reset first; a failure part-way leaves it partly filled.
    out = Sound();
    if (args.has("--kit") && !parseKit(args.value("--kit"), out.program, out.userKit, error))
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
    // Each --set is parsed in the order given and kept in that order, since later assignments
    // override earlier ones.
    for (const auto& text : args.values("--set"))
    {
        Assignment a;
        if (!parseAssignment(text, a, error))
            return false;
        out.sets.push_back(a);
    }
    return true;
}

bool readStateFile(const juce::File& file, const std::string& what, juce::MemoryBlock& out, std::string& error)
{
    juce::String reason;
    if (!kvkits::readStateFile(file, out, reason))
    {
        error = what + " " + reason.toStdString();
        return false;
    }
    return true;
}

bool loadState(KorvaneProcessor& processor, const juce::MemoryBlock& block, const std::string& what,
               std::string& error)
{
    juce::String problem;
    if (!processor.restoreState(block.getData(), static_cast<int>(block.getSize()), &problem))
    {
        error = what + " " + problem.toStdString();
        return false;
    }
    return true;
}

void setParameter(KorvaneProcessor& processor, const Assignment& a)
{
    // An assignment with no parameter is the normalize switch, which is set to 1 or 0 as a whole.
    if (a.param == nullptr)
    {
        if (auto* p = processor.parameters.getParameter(kv::kNormalizeId))
            p->setValueNotifyingHost(a.normalize ? 1.0f : 0.0f);
        return;
    }
    if (auto* p = processor.parameters.getParameter(juce::String(a.param->id)))
        p->setValueNotifyingHost(p->convertTo0to1(a.value));
}

namespace
{

juce::File stateFileOf(const Sound& sound)
{
    // A relative --state path is resolved against the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(sound.stateFile));
}

std::string describeState(const Sound& sound)
{
    return "--state: " + sound.stateFile;
}

std::string describeUserKit(const kvkits::UserKit& kit)
{
    return "--kit: your kit \"" + kit.name.toStdString() + "\" (" + kit.file.getFullPathName().toStdString() + ")";
}

// The values stored in a state file, for render: read and checked as any
// state is, then taken as stored. Every value the block does not hold is at
// its default.
bool storedValues(const juce::File& file, const std::string& what, HostValues& values, bool& normalize,
                  std::string& error)
{
    juce::MemoryBlock block;
    if (!readStateFile(file, what, block, error))
        return false;
    {
        // The processor decides whether the block is a state it accepts.
        KorvaneProcessor check;
        // This processor is thrown away once the block has been checked; a block it rejects fails
        // with its reason.
        if (!loadState(check, block, what, error))
            return false;
    }
    // The stored plain values themselves, not the host's float round trip.
    values = HostValues();
    const auto xml = juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    // A block that yields no XML gives an empty tree, so every value stays at its default.
    const juce::ValueTree tree = xml != nullptr ? juce::ValueTree::fromXml(*xml) : juce::ValueTree();
    for (const auto& child : tree)
    {
        if (!child.hasType("PARAM"))
            continue;
        const std::string id = child.getProperty("id").toString().toStdString();
        const juce::var* stored = child.getPropertyPointer("value");
        if (stored == nullptr)
            continue;
        // A stored value that is not finite is skipped, leaving that parameter at its default.
        const double v = static_cast<double>(*stored);
        if (!std::isfinite(v))
            continue;
        // IDs that are neither the normalize switch nor a known host parameter are ignored.
        if (id == kv::kNormalizeId)
            normalize = v > 0.5;
        else if (const HostParam* p = findHostParam(id))
            values.set(*p, static_cast<float>(v));
    }
    return true;
}

} // namespace

bool applySound(KorvaneProcessor& processor, const Sound& sound, std::string& error)
{
    // The factory program goes first, so the user kit, state file and --set values all override
    // it.
    if (sound.program >= 0)
        processor.setCurrentProgram(sound.program);
    if (sound.userKit.has_value())
    {
        // A user kit loads as a saved state does, and its name becomes the
        // kit's name, so exports go to a folder named after it.
        juce::MemoryBlock block;
        const std::string what = describeUserKit(*sound.userKit);
        if (!readStateFile(sound.userKit->file, what, block, error) || !loadState(processor, block, what, error))
            return false;
        // Set after loading, so the kit's name is the user kit's own name rather than one stored
        // inside its state.
        processor.setCurrentKitName(sound.userKit->name);
    }
    if (!sound.stateFile.empty())
    {
        juce::MemoryBlock block;
        if (!readStateFile(stateFileOf(sound), describeState(sound), block, error)
            || !loadState(processor, block, describeState(sound), error))
            return false;
    }
    // --set is applied last, so it overrides every loaded value.
    for (const auto& a : sound.sets)
        setParameter(processor, a);
    return true;
}

bool soundValues(const Sound& sound, HostValues& values, bool& normalize, std::string& error)
{
    values = HostValues();
    values.applyKit(sound.program);
    if (sound.userKit.has_value()
        && !storedValues(sound.userKit->file, describeUserKit(*sound.userKit), values, normalize, error))
        return false;
    if (!sound.stateFile.empty() && !storedValues(stateFileOf(sound), describeState(sound), values, normalize, error))
        return false;

    // Mirrors setParameter: an assignment without a parameter sets the normalize flag, and any
    // other stores its plain value as given.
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
