#include "ParamLayout.h"

#include <cmath>
#include <memory>
#include <string>

namespace kv
{

namespace
{

// Halves away from zero, printed as an integer.
juce::String roundedText(float x)
{
    return juce::String(static_cast<int>(std::lround(x)));
}

bool isBipolar(float lo, float hi)
{
    return lo < 0.0f && hi > 0.0f;
}

// The range kv::toNormalised and kv::fromNormalised reproduce.
juce::NormalisableRange<float> rangeFor(const ParamDef& d)
{
    return juce::NormalisableRange<float>(d.min, d.max, d.step, skewFactor(d), false);
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat(const std::string& id, const juce::String& name,
                                                     const ParamDef& d)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { juce::String(id), kParamVersion }, name, rangeFor(d), d.def,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction(valueText(d))
            .withValueFromStringFunction(valueParse(d)));
}

// The export switch. An AudioParameterBool keeps whatever number a host
// writes (0.73 reads as "on") and hands that number back from getValue(), so
// a host that wrote 0.73 and then restored a state that holds "on" would still
// read 0.73: the restore finds the switch already on and leaves the number.
// This one reads back exactly 0 or 1, what the state holds; everything else
// (id, name, default, steps, texts) is AudioParameterBool's.
class ExportSwitch final : public juce::AudioParameterBool
{
public:
    using juce::AudioParameterBool::AudioParameterBool;

private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const auto& defs = kitDefs();
    for (int k = 0; k < kNumInsts; ++k)
    {
        const InstDef& inst = defs[static_cast<size_t>(k)];
        auto group = std::make_unique<juce::AudioProcessorParameterGroup>(inst.id, inst.label, " | ");
        for (size_t s = 0; s < inst.params.size(); ++s)
        {
            const ParamDef& d = inst.params[s];
            const juce::String name = juce::String(inst.label) + " " + d.label;
            group->addChild(makeFloat(paramId(k, static_cast<int>(s)), name, d));
        }
        layout.add(std::move(group));
    }

    for (const BusParamDef& b : busDefs())
        layout.add(makeFloat(b.id, b.label, asParamDef(b)));

    layout.add(std::make_unique<ExportSwitch>(juce::ParameterID { kNormalizeId, kParamVersion }, "Normalize Export",
                                              true));
    return layout;
}

std::function<juce::String(float, int)> valueText(const ParamDef& d)
{
    const std::string unit = d.unit;
    const std::string id = d.id;
    const float lo = d.min;
    const float hi = d.max;
    const bool whole = takesWholeNumbers(d);

    return [unit, id, lo, hi, whole](float value, int) -> juce::String {
        const float v = std::abs(value) < 0.0005f ? 0.0f : value;

        if (whole)
            return roundedText(v);

        if (unit == "st")
        {
            const juce::String sign = v > 0.04f ? "+" : "";
            return sign + juce::String(std::abs(v) < 0.05f ? 0.0f : v, 1) + " st";
        }
        if (unit == "dB")
            return juce::String(v, 1) + " dB";
        if (unit == "ms")
            return juce::String(v, 1) + " ms";
        if (unit == "s")
        {
            if (v < 1.0f)
            {
                const float ms = v * 1000.0f;
                return juce::String(ms) + " ms"; // general format, six significant digits
            }
            return juce::String(v, 2) + " s";
        }

        if (id == "blend")
        {
            if (v < 0.01f)
                return "Synth";
            if (v > 0.99f)
                return "Natural";
            return roundedText(v * 100.0f) + "% nat";
        }
        if (id == "pan")
        {
            const float a = std::abs(v);
            if (a < 0.01f)
                return "C";
            return roundedText(a * 100.0f) + (v < 0.0f ? " L" : " R");
        }

        if (isBipolar(lo, hi))
            return (v > 0.005f ? "+" : "") + roundedText(v * 100.0f) + "%";
        return roundedText((v - lo) / (hi - lo) * 100.0f) + "%";
    };
}

std::function<float(const juce::String&)> valueParse(const ParamDef& d)
{
    const std::string unit = d.unit;
    const std::string id = d.id;
    const float lo = d.min;
    const float hi = d.max;

    return [unit, id, lo, hi](const juce::String& text) -> float {
        const juce::String t = text.trim();
        double n = t.getDoubleValue();
        // "nan" reads as a number but is none; treat it like any other text
        // that does not start with a number. Infinities are left to the host
        // parameter, which clamps them to its range.
        if (std::isnan(n))
            n = 0.0;

        if (id == "blend")
        {
            if (t.startsWithIgnoreCase("syn"))
                return 0.0f;
            if (t.startsWithIgnoreCase("nat"))
                return 1.0f;
        }
        if (id == "pan")
        {
            if (t.equalsIgnoreCase("C"))
                return 0.0f;
            return static_cast<float>(t.containsIgnoreCase("L") ? -n / 100.0 : n / 100.0);
        }
        if (unit == "s")
            return static_cast<float>(t.containsIgnoreCase("ms") ? n / 1000.0 : n);
        if (t.contains("%"))
        {
            const double p = n / 100.0;
            if (isBipolar(lo, hi))
                return static_cast<float>(p);
            return static_cast<float>(lo + p * (hi - lo));
        }
        return static_cast<float>(n);
    };
}

} // namespace kv
