/*
 * Builds the table of host parameters from the instrument catalogue and the bus definitions, looks
 * up instruments and factory kits by id, name or number, and reads "id=value" assignments against
 * a parameter's range and display text. HostValues holds one plain value per kv::KitParams slot. A
 * command typically starts it at the defaults, lays a kit over it with applyKit, feeds each parsed
 * Assignment through set, and finally takes snapshot, which is what the engine renders. Every
 * lookup hands out pointers into the one static table from hostParams, so those pointers stay
 * valid for the whole run.
 */
#include "KitSettings.h"

#include "Args.h"
#include "model/ParamLayout.h"
#include "model/Presets.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>

namespace kvcli
{

// Built once, on the first call, by a function-local static. Instrument parameters get slot k *
// kSlotsPerInst + s; for example, instrument 1's parameter 2 is slot kSlotsPerInst + 2. Bus
// parameters keep the index their definition gives.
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
                list.push_back({ kv::paramId(k, static_cast<int>(s)), d.min, d.max, d.def, d.unit,
                                 k * kv::kSlotsPerInst + static_cast<int>(s), kv::takesWholeNumbers(d), d });
            }
        }
        for (const auto& b : kv::busDefs())
        {
            const kv::ParamDef d = kv::asParamDef(b);
            list.push_back({ b.id, b.min, b.max, b.def, b.unit, b.index, kv::takesWholeNumbers(d), d });
        }
        return list;
    }();
    return params;
}

// A linear search by exact, case-sensitive id. It returns nullptr for an unknown id; a pointer it
// returns stays valid because the table is static.
const HostParam* findHostParam(const std::string& id)
{
    for (const auto& p : hostParams())
        if (p.id == id)
            return &p;
    return nullptr;
}

std::string instList()
{
    std::string s;
    for (const auto& d : kv::kitDefs())
        s += (s.empty() ? "" : ", ") + std::string(d.id);
    return s;
}

// Matches the id exactly, and the catalogue position becomes the kv::Inst value; out is left
// untouched when nothing matches.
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
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    return a.size() == b.size()
           && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                  return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
              });
}
} // namespace

// Two passes so that an exact match wins even when an earlier kit matches only when case is
// ignored.
int findKitByName(const std::string& name)
{
    const auto& kits = kv::kitPresets();
    const int count = static_cast<int>(kits.size());
    for (int i = 0; i < count; ++i)
        if (name == kits[static_cast<size_t>(i)].name)
            return i;
    for (int i = 0; i < count; ++i)
        if (equalsIgnoringCase(name, kits[static_cast<size_t>(i)].name))
            return i;
    return -1;
}

int findKitByNumber(const std::string& text)
{
    const long long count = static_cast<long long>(kv::kitPresets().size());
    long long n = 0;
    // Accepts only 0 .. count-1; "-1" and a number equal to the kit count both give -1.
    if (parseInteger(text, n) && n >= 0 && n < count)
        return static_cast<int>(n);
    return -1;
}

std::string formatNumber(float v)
{
    std::ostringstream s;
    s << v; // six significant digits, no trailing zeros: 0.08, 3, -24
    return s.str();
}

namespace
{

std::string lowerTrimmed(const std::string& text)
{
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])))
        --b;
    std::string t = text.substr(a, b - a);
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
}

// True when text has the form of one of the parameter's display texts: a
// number followed by the unit or sign that the parameter's value text uses
// ("550 ms", "1.20 s", "+3.0 st", "-6 dB", "30 L", "40%", "30% nat"), or one of
// its words ("C" for a centred pan, "Synth"/"Natural" for a blend). Anything
// else (a bare word, a stray suffix) is rejected rather than read as 0.
bool looksLikeValueText(const HostParam& p, const std::string& text)
{
    const std::string t = lowerTrimmed(text);
    const std::string name = p.def_.id;
    const std::string unit = p.unit;
    if (name == "pan" && t == "c")
        return true;
    // rfind(..., 0) == 0 is a prefix test, so "syn", "synth" and "natural" are all accepted.
    if (name == "blend" && (t.rfind("syn", 0) == 0 || t.rfind("nat", 0) == 0))
        return true;

    // The leading number: sign, digits, an optional fraction.
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    const size_t digitsFrom = i;
    while (i < t.size() && (std::isdigit(static_cast<unsigned char>(t[i])) || t[i] == '.'))
        ++i;
    double number = 0.0;
    // i == digitsFrom rejects text with no leading number, such as "ms" or "+".
    if (i == digitsFrom || !parseDouble(t.substr(0, i), number))
        return false;

    std::string suffix;
    // Inner spaces are dropped, so "30 % nat" becomes "%nat" and "550 ms" becomes "ms".
    for (size_t j = i; j < t.size(); ++j)
        if (!std::isspace(static_cast<unsigned char>(t[j])))
            suffix += t[j];
    if (suffix.empty())
        return true;

    if (unit == "s")
        return suffix == "ms" || suffix == "s";
    // The unit is lowercased because the text already is, so "dB" compares equal to a typed "db".
    if (unit == "ms" || unit == "st" || unit == "dB")
        return suffix == lowerTrimmed(unit);
    if (name == "pan")
        return suffix == "l" || suffix == "r";
    if (name == "blend")
        return suffix == "%" || suffix == "%nat";
    // Other parameters accept only "%", and only when they are unitless and not whole-number; any
    // other suffix is rejected.
    return unit.empty() && !p.whole && suffix == "%";
}

bool parseSwitch(const std::string& text, bool& on)
{
    const std::string t = lowerTrimmed(text);
    if (t == "on" || t == "1" || t == "true")
        on = true;
    else if (t == "off" || t == "0" || t == "false")
        on = false;
    else
        return false;
    return true;
}

} // namespace

bool parseAssignment(const std::string& text, Assignment& out, std::string& error)
{
    // Splits at the first '=', so everything after it, including any further '=', is the value
    // text.
    const auto eq = text.find('=');
    if (eq == std::string::npos)
    {
        error = "--set expects ID=VALUE, got \"" + text + "\"";
        return false;
    }
    const std::string id = text.substr(0, eq);
    const std::string valueText = text.substr(eq + 1);

    if (id == kv::kNormalizeId)
    {
        bool on = true;
        if (!parseSwitch(valueText, on))
        {
            error = id + ": \"" + valueText + "\" is not on or off";
            return false;
        }
        // A null param is how callers tell the export switch apart from a parameter change.
        out.param = nullptr;
        out.normalize = on;
        return true;
    }

    const HostParam* p = findHostParam(id);
    if (p == nullptr)
    {
        error = "unknown parameter \"" + id + "\" (korvane-cli render --help lists them)";
        return false;
    }

    // A plain number is the value in the parameter's unit; anything else is
    // read as the host reads a typed display text.
    double v = 0.0;
    // "0.3" is taken as it stands; text like "300ms" falls through to the display-text check and
    // kv::valueParse.
    const bool plainNumber = parseDouble(valueText, v);
    if (!plainNumber)
    {
        if (!looksLikeValueText(*p, valueText))
        {
            error = id + ": \"" + valueText + "\" is not a number or a value text such as \""
                    + kv::valueText(p->def_)(p->def, 0).toStdString() + "\"";
            return false;
        }
        v = kv::valueParse(p->def_)(juce::String(valueText));
    }

    // Compared in single precision, so typing a bound exactly is always allowed.
    const float f = static_cast<float>(v);
    const std::string unit = std::string(p->unit).empty() ? "" : " " + std::string(p->unit);
    // Written as a negated range test so that a NaN value also fails.
    if (!(f >= p->min && f <= p->max))
    {
        // A display-text value also shows what it was read as, in the parameter's unit, so the
        // range message compares like with like.
        error = id + ": " + valueText + (plainNumber ? "" : " (" + formatNumber(f) + unit + ")") + " is outside "
                + formatNumber(p->min) + " .. " + formatNumber(p->max) + unit;
        return false;
    }

    out.param = p;
    out.value = f;
    return true;
}

// Slots that no host parameter uses keep the zero from the array's initialiser.
HostValues::HostValues()
{
    for (const auto& p : hostParams())
        plain[static_cast<size_t>(p.slot)] = p.def;
}

void HostValues::set(const HostParam& p, float value)
{
    // Clamping comes before rounding; for a whole-number parameter ranging 1 .. 8, 3.6 becomes 4
    // and 12 becomes 8.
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
    // An out-of-range program number leaves every value unchanged.
    if (program < 0 || program >= static_cast<int>(kits.size()))
        return;

    // The kit laid over the defaults, each value then held as the host holds it.
    const auto values = kv::presetHostValues(kits[static_cast<size_t>(program)]);
    for (const auto& p : hostParams())
        set(p, values[static_cast<size_t>(p.slot)]);
}

kv::KitParams HostValues::snapshot() const
{
    kv::KitParams out; // instrument slots 0, bus defaults
    for (const auto& p : hostParams())
    {
        float v = plain[static_cast<size_t>(p.slot)];
        // The constructor writes defaults without going through set, so rounding here covers those
        // values too.
        if (p.whole)
            v = std::round(v);
        out[p.slot] = v;
    }
    // Only the output level is converted, from the dB the host holds to the linear factor the
    // engine uses.
    out[kv::kOutLevel] = kv::decibelsToGain(plain[kv::kOutLevel]);
    return out;
}

} // namespace kvcli
