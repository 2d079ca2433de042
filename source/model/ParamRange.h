#pragma once
// Plain values and normalised positions (0..1) of the host parameters,
// converted exactly as the host's float parameters convert them: a
// NormalisableRange from min to max with the catalogue's step and the skew
// that puts `centre` at mid travel (not symmetric), values snapped to the
// step and clamped to the range, positions clamped to 0..1. The same float
// operations in the same order, so every result is bit for bit the host's
// (a processor test compares them over every parameter). Needs only the
// standard library; any thread.

#include "Catalogue.h"

namespace kv
{

// Skew factor of a catalogue parameter: 1 for a linear one, otherwise the
// factor that puts `centre` at the middle of the travel (single precision).
float skewFactor(const ParamDef& d);

// The nearest legal plain value: snapped to the step (when there is one)
// and clamped to min..max.
float snapToLegal(const ParamDef& d, float plain);

// Plain value -> normalised position: snapped, clamped, then mapped.
float toNormalised(const ParamDef& d, float plain);

// Normalised position -> plain value: clamped to 0..1, mapped, then snapped
// and clamped to the range.
float fromNormalised(const ParamDef& d, float position);

// The same for the master-bus parameters (linear, with the bus step).
float toNormalised(const BusParamDef& b, float plain);
float fromNormalised(const BusParamDef& b, float position);

} // namespace kv
