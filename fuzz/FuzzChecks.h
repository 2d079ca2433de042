#pragma once
// Checks shared by the fuzz targets. A failed check prints what it found and
// aborts, which libFuzzer reports as a crash and saves the input that caused it.

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kvfuzz
{

[[noreturn]] inline void fail(const juce::String& what)
{
    std::fprintf(stderr, "korvane fuzz check failed: %s\n", what.toRawUTF8());
    std::abort();
}

// Every parameter as the host sees it (normalised, 0..1) and as the processor
// reads it (plain value inside the parameter's range) must be finite and in
// range, and so must the snapshot handed to the engine.
inline void checkParameters(KorvaneProcessor& processor)
{
    for (auto* p : processor.getParameters())
    {
        const float normalised = p->getValue();
        if (! std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f)
            fail(p->getName(64) + ": host value " + juce::String(normalised));

        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
        {
            const auto& range = ranged->getNormalisableRange();
            const float plain = processor.parameters.getRawParameterValue(ranged->paramID)->load();
            if (! std::isfinite(plain) || plain < range.start || plain > range.end)
                fail(ranged->paramID + ": plain value " + juce::String(plain));
        }
    }

    const auto snapshot = processor.currentKitParams();
    for (int i = 0; i < kv::kNumKitSlots; ++i)
        if (! std::isfinite(snapshot[i]))
            fail("snapshot slot " + juce::String(i) + " is " + juce::String(snapshot[i]));
}

// Output samples must be finite, and the master bus's soft clip keeps them
// within +-1.
inline void checkAudio(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int s = 0; s < buffer.getNumSamples(); ++s)
        {
            const float x = buffer.getSample(ch, s);
            if (! std::isfinite(x) || std::abs(x) > 1.0f)
                fail("output sample " + juce::String(s) + " of channel " + juce::String(ch) + " is "
                     + juce::String(x));
        }
}

} // namespace kvfuzz
