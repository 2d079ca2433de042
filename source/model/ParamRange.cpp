/*
 * Converts between plain values and the host's normalised positions: a value is snapped to its
 * step and clamped, scaled to a 0..1 proportion, then raised to a skew derived from the catalogue
 * centre; fromNormalised undoes the power and snaps again.
 */
#include "ParamRange.h"

#include <cmath>

namespace kv
{

namespace
{

// The host's clamp: NaN passes through unchanged, as it does there.
float limit(float lo, float hi, float v)
{
    return v < lo ? lo : (hi < v ? hi : v);
}

} // namespace

float skewFactor(const ParamDef& d)
{
    // A centre at or below the minimum, or NaN, gives a linear range.
    if (!(d.centre > d.min))
        return 1.0f;
    // Centre a quarter of the way along: log 0.5 / log 0.25 = 0.5, so the centre lands at position
    // 0.5.
    return std::log(0.5f) / std::log((d.centre - d.min) / (d.max - d.min));
}

float snapToLegal(const ParamDef& d, float v)
{
    const float start = d.min;
    const float end = d.max;
    if (d.step > 0.0f)
        v = start + d.step * std::floor((v - start) / d.step + 0.5f);
    return (v <= start || end <= start) ? start : (v >= end ? end : v);
}

float toNormalised(const ParamDef& d, float plain)
{
    const float v = snapToLegal(d, plain);
    const float proportion = limit(0.0f, 1.0f, (v - d.min) / (d.max - d.min));
    const float skew = skewFactor(d);
    if (skew == 1.0f)
        return proportion;
    return std::pow(proportion, skew);
}

float fromNormalised(const ParamDef& d, float position)
{
    float proportion = limit(0.0f, 1.0f, position);
    const float skew = skewFactor(d);
    // A proportion of 0 skips the logarithm and maps straight to the minimum.
    if (skew != 1.0f && proportion > 0.0f)
        proportion = std::exp(std::log(proportion) / skew);
    return snapToLegal(d, d.min + (d.max - d.min) * proportion);
}

float toNormalised(const BusParamDef& b, float plain)
{
    return toNormalised(asParamDef(b), plain);
}

float fromNormalised(const BusParamDef& b, float position)
{
    return fromNormalised(asParamDef(b), position);
}

} // namespace kv
