#pragma once
// The host parameter layout built from the catalogue: six instrument groups
// (94 floats), the eight master-bus floats and the export switch "normalize",
// 103 parameters in all, with the value texts the host and the editor show.
// This is the only model code that depends on JUCE.
//
// Threads: createLayout() runs on the message thread (in the processor's
// constructor). The converters returned by valueText() and valueParse() are
// pure functions of the data they captured and may be called from any thread.

#include "Catalogue.h"
#include "ParamRange.h" // skewFactor: the layout's skews

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace kv
{

// Version hint of every parameter id.
constexpr int kParamVersion = 1;

// Id of the export switch (peak-normalise exported WAVs).
constexpr const char* kNormalizeId = "normalize";

// The complete layout: the six instrument groups in Inst order, the bus
// parameters in KitParams order, then "normalize".
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Plain value -> display text, for example "+3.0 st", "550 ms", "30% nat",
// "50 L". The maximum length argument is ignored.
std::function<juce::String(float, int)> valueText(const ParamDef& d);

// Typed text -> plain value, for example "300 ms" -> 0.3, "30 l" -> -0.3,
// "nat" -> 1. The result is not clamped; the host parameter limits it.
std::function<float(const juce::String&)> valueParse(const ParamDef& d);

} // namespace kv
