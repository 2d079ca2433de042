// libFuzzer target: arbitrary text typed into every parameter, as a host's
// text field passes it to the parameter's text-to-value function. The host
// then sets the value it got; the parameter must hold a finite value inside its
// range, and its display text must be formed without fault.

#include "FuzzChecks.h"

#include <cstddef>
#include <cstdint>

namespace
{
KorvaneProcessor* processor = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Neither is ever destroyed: JUCE's own statics may be gone by the time
    // static destructors would run at exit.
    static auto* juceInit = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused(juceInit);
    processor = new KorvaneProcessor();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Hosts hand over valid UTF-8; other bytes would only exercise JUCE's decoder.
    const auto* chars = reinterpret_cast<const char*>(data);
    if (size > 4096 || ! juce::CharPointer_UTF8::isValidString(chars, static_cast<int>(size)))
        return 0;
    const auto text = juce::String::fromUTF8(chars, static_cast<int>(size));

    for (auto* p : processor->getParameters())
    {
        p->setValueNotifyingHost(p->getValueForText(text));
        (void) p->getText(p->getValue(), 1024);
    }
    kvfuzz::checkParameters(*processor);
    return 0;
}
