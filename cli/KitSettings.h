#pragma once
// The sound a command renders: every host parameter's plain value, formed the
// way the processor forms it when a factory kit is chosen and parameters are
// then changed, and turned into the kv::KitParams snapshot the engine renders.

#include "model/Catalogue.h"

#include <array>
#include <string>
#include <vector>

namespace kvcli
{

// One host parameter: the 94 instrument parameters ("kick_decay", ...) and the
// eight bus parameters ("glue", ..., "outGain" in dB).
struct HostParam
{
    std::string id;
    float min;
    float max;
    float def;
    const char* unit; // "st", "s", "ms", "dB" or ""
    int slot;         // index in kv::KitParams
    bool whole;       // whole-number parameter (a step of 1 in the catalogue: "clap_bursts")
    kv::ParamDef def_; // the definition its value texts are made from
};

// Every host parameter, instruments in catalogue order, then the bus.
const std::vector<HostParam>& hostParams();
const HostParam* findHostParam(const std::string& id);

// The instrument ids, "kick, snare, ...", for messages.
std::string instList();

// Instrument by id ("kick" ... "ohat"); false when there is none.
bool findInst(const std::string& id, kv::Inst& out);

// Factory kit by name ("Lo-Fi Tape"; exact, then ignoring case); -1 when none.
int findKitByName(const std::string& name);
// Factory kit by program number ("0" ... "8"); -1 for anything else. Names
// are looked up first ("808" and "909" are kit names), then the user's kits,
// and only then numbers (see parseKit).
int findKitByNumber(const std::string& text);

// A parameter change "id=value", checked against the parameter's range, or
// the export switch "normalize=on|off" (param is then null).
struct Assignment
{
    const HostParam* param = nullptr;
    float value = 0.0f;
    bool normalize = true; // the switch's new state when param is null
};

// Reads "id=value". The value is a plain number in the parameter's unit
// ("0.3") or a display text as the host shows and reads it ("300ms",
// "30 L", "nat", "+3 st", "40%"). Fails, with a one-line reason, on a
// missing "=", an unknown id, a value that is neither, or one outside the range.
bool parseAssignment(const std::string& text, Assignment& out, std::string& error);

// Plain values of every host parameter, indexed like kv::KitParams, with the
// output gain held in dB as the host holds it.
class HostValues
{
public:
    HostValues(); // every parameter at its default

    // Sets one parameter as the host does: clamped to its range, whole-number
    // parameters snapped to the nearest whole number.
    void set(const HostParam& p, float value);
    float get(const HostParam& p) const;

    // A program change: every parameter at the kit's value where it lists
    // one and at its default elsewhere (kv::presetHostValues).
    void applyKit(int program);

    // The engine's snapshot: the output gain becomes a linear factor and
    // "clap_bursts" a whole number.
    kv::KitParams snapshot() const;

private:
    std::array<float, kv::kNumKitSlots> plain {};
};

// "0.08", "3", "-24": a range bound or value as a person would write it.
std::string formatNumber(float v);

} // namespace kvcli
