#include "KitSettings.h"

#include "Args.h"
#include "model/Presets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace kvcli
{

const std::vector<HostParam>& hostParams()
{
    static const std::vector<HostParam> params = [] {
        std::vector<HostParam> list;
        const auto& defs = kv::kitDefs();
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            const auto& inst = defs[static_cast<size_t>(k)];
            for (size_t s = 0; s < inst.params.size(); ++s)
            {
                const kv::ParamDef& d = inst.params[s];
                const bool whole = std::string(d.id) == "bursts";
                list.push_back({ kv::paramId(k, static_cast<int>(s)), d.min, d.max, d.def, d.unit,
                                 k * kv::kSlotsPerInst + static_cast<int>(s), whole });
            }
        }
        for (const auto& b : kv::busDefs())
        {
            const bool isGain = std::string(b.id) == "outGain";
            list.push_back({ b.id, b.min, b.max, b.def, isGain ? "dB" : "", b.index, false });
        }
        return list;
    }();
    return params;
}

const HostParam* findHostParam(const std::string& id)
{
    for (const auto& p : hostParams())
        if (p.id == id)
            return &p;
    return nullptr;
}

bool findInst(const std::string& id, kv::Inst& out)
{
    const auto& defs = kv::kitDefs();
    for (size_t k = 0; k < defs.size(); ++k)
    {
        if (id == defs[k].id)
        {
            out = static_cast<kv::Inst>(k);
            return true;
        }
    }
    return false;
}

namespace
{
bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
              });
}
} // namespace

int findKit(const std::string& nameOrNumber)
{
    const auto& kits = kv::kitPresets();
    const int count = static_cast<int>(kits.size());

    // Names first: "808" and "909" are kit names, not program numbers.
    for (int i = 0; i < count; ++i)
        if (nameOrNumber == kits[static_cast<size_t>(i)].name)
            return i;
    for (int i = 0; i < count; ++i)
        if (equalsIgnoringCase(nameOrNumber, kits[static_cast<size_t>(i)].name))
            return i;

    long long n = 0;
    if (parseInteger(nameOrNumber, n) && n >= 0 && n < count)
        return static_cast<int>(n);
    return -1;
}

std::string formatNumber(float v)
{
    std::ostringstream s;
    s << v; // six significant digits, no trailing zeros: 0.08, 3, -24
    return s.str();
}

bool parseAssignment(const std::string& text, Assignment& out, std::string& error)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
    {
        error = "--set expects ID=VALUE, got \"" + text + "\"";
        return false;
    }
    const std::string id = text.substr(0, eq);
    const std::string valueText = text.substr(eq + 1);

    const HostParam* p = findHostParam(id);
    if (p == nullptr)
    {
        error = "unknown parameter \"" + id + "\" (korvane-cli render --help lists them)";
        return false;
    }

    double v = 0.0;
    if (!parseDouble(valueText, v))
    {
        error = id + ": \"" + valueText + "\" is not a number";
        return false;
    }

    // Compared in single precision, so typing a bound exactly is always allowed.
    const float f = static_cast<float>(v);
    if (!(f >= p->min && f <= p->max))
    {
        error = id + ": " + valueText + " is outside " + formatNumber(p->min) + " .. " + formatNumber(p->max);
        return false;
    }

    out.param = p;
    out.value = f;
    return true;
}

HostValues::HostValues()
{
    for (const auto& p : hostParams())
        plain[static_cast<size_t>(p.slot)] = p.def;
}

void HostValues::set(const HostParam& p, float value)
{
    float v = std::min(std::max(value, p.min), p.max);
    if (p.whole)
        v = std::round(v);
    plain[static_cast<size_t>(p.slot)] = v;
}

float HostValues::get(const HostParam& p) const
{
    return plain[static_cast<size_t>(p.slot)];
}

void HostValues::applyKit(int program)
{
    const auto& kits = kv::kitPresets();
    if (program < 0 || program >= static_cast<int>(kits.size()))
        return;

    *this = HostValues();
    for (const auto& [id, value] : kits[static_cast<size_t>(program)].values)
        if (const HostParam* p = findHostParam(id))
            set(*p, value);
}

kv::KitParams HostValues::snapshot() const
{
    kv::KitParams out; // instrument slots 0, bus defaults
    for (const auto& p : hostParams())
    {
        float v = plain[static_cast<size_t>(p.slot)];
        if (p.whole)
            v = std::round(v);
        out[p.slot] = v;
    }
    out[kv::kOutLevel] = kv::decibelsToGain(plain[kv::kOutLevel]);
    return out;
}

kv::KitParams makeKitParams(int program, const std::vector<Assignment>& sets)
{
    HostValues values;
    values.applyKit(program);
    for (const auto& a : sets)
        if (a.param != nullptr)
            values.set(*a.param, a.value);
    return values.snapshot();
}

} // namespace kvcli
