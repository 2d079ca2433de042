// "korvane-cli show": every parameter of a sound with its value and the text a
// host shows for it.

#include "BatchCommands.h"

#include "CliCommon.h"
#include "KitSettings.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace kvcli
{

namespace
{

std::string quoteValue(const juce::String& text)
{
    return "\"" + text.toStdString() + "\"";
}

// Plain value of a parameter in its unit, as "0.55 s", "-6 dB" or "on".
std::string plainText(juce::AudioProcessorParameter& p)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(&p);
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&p);
    if (withId != nullptr && withId->paramID == kv::kNormalizeId)
        return p.getValue() > 0.5f ? "on" : "off";
    float v = ranged != nullptr ? ranged->convertFrom0to1(p.getValue()) : p.getValue();
    // The host holds a value to float precision of its normalised position, so
    // a plain 0 dB can come back as 1.9e-06 dB; such a residue is printed as 0.
    if (ranged != nullptr && std::fabs(v) < 1e-6f * ranged->getNormalisableRange().getRange().getLength())
        v = 0.0f;
    const HostParam* hp = withId != nullptr ? findHostParam(withId->paramID.toStdString()) : nullptr;
    const std::string unit = hp != nullptr && std::string(hp->unit).size() > 0 ? " " + std::string(hp->unit) : "";
    return formatNumber(v) + unit;
}

void printParameter(std::ostream& out, juce::AudioProcessorParameter& p)
{
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&p);
    std::string line = "  " + (withId != nullptr ? withId->paramID.toStdString() : std::string("?"));
    line.resize(std::max<size_t>(line.size() + 2, 22), ' ');
    std::string value = plainText(p);
    value.resize(std::max<size_t>(value.size() + 2, 14), ' ');
    out << line << value << quoteValue(p.getCurrentValueAsText()) << "\n";
}

} // namespace

int runShow(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    int inst = -1;
    if (!parseArgs(args, withSound({ { "--inst", true, false } }), a, error) || !parseInstOption(a, false, inst, error))
        return kExitBadInput;

    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;

    // The host's grouping: one group per instrument, then the master bus and
    // the export switch at the top level.
    std::ostringstream out;
    const auto& defs = kv::kitDefs();
    bool busHeader = false;
    for (const auto* node : processor.getParameterTree())
    {
        if (const auto* group = node->getGroup())
        {
            const bool wanted = inst < 0 || group->getID() == juce::String(defs[static_cast<size_t>(inst)].id);
            if (!wanted)
                continue;
            out << group->getName() << "\n";
            for (auto* p : group->getParameters(true))
                printParameter(out, *p);
        }
        else if (auto* p = node->getParameter(); p != nullptr && inst < 0)
        {
            if (!busHeader)
                out << "Master bus\n";
            busHeader = true;
            printParameter(out, *p);
        }
    }
    std::cout << out.str();
    return kExitOk;
}

std::string showHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli show " << kSoundUsage << " [--inst NAME]\n"
         "\n"
         "Prints every parameter of the sound (or one instrument's), grouped as a host\n"
         "groups them: id, value in its unit, and the text a host shows for it.\n"
         "\n"
      << kSoundHelp << "  --inst NAME        only this instrument: " << instList() << "\n" << kExitHelp;
    return s.str();
}

} // namespace kvcli
