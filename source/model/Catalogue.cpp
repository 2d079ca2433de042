/*
 * Builds the parameter catalogue once and serves it to the rest of the program. Each of the six
 * instruments gets nine common rows (tune, decay, blend, drive, color, crush, room, level, pan)
 * followed by its own extras, and a row's index in that list is its slot. The bus rows live in a
 * fixed array whose entries carry their absolute index. Parameter ids are written as instrument
 * id, underscore, row id; slotForId turns such an id back into a flat index. A fresh KitParams
 * gets the bus defaults, and KitParams::defaults then also fills each instrument's slots from the
 * rows' defaults.
 */
#include "Catalogue.h"

#include <algorithm>
#include <cmath>

namespace kv
{

namespace
{

// A row's behaviour beyond its range, applied to the row as written.
ParamDef wholeSteps(ParamDef d)
{
    // A step of exactly 1 is what takesWholeNumbers looks for; it also requires a whole-number
    // minimum.
    d.step = 1.0f;
    return d;
}

ParamDef keptInMix(ParamDef d)
{
    // Marks a row as the instrument's place in the mix; commonParams gives this only to level and
    // pan.
    d.kept = true;
    return d;
}

ParamDef drawn(RandomRange r, ParamDef d)
{
    d.random = r;
    return d;
}

ParamDef in(LockGroup g, ParamDef d)
{
    d.group = g;
    return d;
}

// Positions Generate may give a parameter (see RandomRange).
constexpr RandomRange kNearMiddle { 0.3f, 0.4f, Curve::linear };   // 0.3 .. 0.7
constexpr RandomRange kMostlyClean { 0.0f, 0.6f, Curve::squared }; // 0 .. 0.6, mostly low
constexpr RandomRange kSomeRoom { 0.0f, 0.5f, Curve::linear };
constexpr RandomRange kSomeDrive { 0.0f, 0.7f, Curve::linear };

// The host's step for the bus parameters: fine enough for any knob movement.
constexpr float kBusInterval = 0.001f;

// The fields are filled by position in buildCatalogue. For example, the kick's row {0.08, 3.0,
// 0.55, 0.5, 0.0, 0.04, 0.0} means decay 0.08 to 3 s with default 0.55 and centre 0.5, blend 0,
// room 0.04 and level 0 dB.
struct CommonRow
{
    float decayMin, decayMax, decayDef, decayCentre, blendDef, roomDef, levelDef;
};

// The order here fixes the slots of every instrument: tune is 0, room 6, level 7 and pan 8, so the
// extras always start at slot 9.
std::vector<ParamDef> commonParams(const CommonRow& c)
{
    // Level and pan are the instrument's place in the mix, which a new sound keeps.
    return {
        in(LockGroup::pitch, drawn(kNearMiddle, { "tune", "Tune", -12.0f, 12.0f, 0.0f, kNoSkew, "st" })),
        in(LockGroup::decay, { "decay", "Decay", c.decayMin, c.decayMax, c.decayDef, c.decayCentre, "s" }),
        in(LockGroup::tone, { "blend", "Synth/Natural", 0.0f, 1.0f, c.blendDef, kNoSkew, "" }),
        in(LockGroup::strip, drawn(kSomeDrive, { "drive", "Drive", 0.0f, 1.0f, 0.1f, kNoSkew, "" })),
        in(LockGroup::strip, drawn(kNearMiddle, { "color", "Color", -1.0f, 1.0f, 0.0f, kNoSkew, "" })),
        in(LockGroup::strip, drawn(kMostlyClean, { "crush", "Crush", 0.0f, 1.0f, 0.0f, kNoSkew, "" })),
        drawn(kSomeRoom, { "room", "Room", 0.0f, 1.0f, c.roomDef, kNoSkew, "" }),
        keptInMix({ "level", "Level", -36.0f, 6.0f, c.levelDef, kNoSkew, "dB" }),
        keptInMix({ "pan", "Pan", -1.0f, 1.0f, 0.0f, kNoSkew, "" }),
    };
}

InstDef makeInst(const char* id, const char* label, int note, const CommonRow& c,
                 std::initializer_list<ParamDef> extras)
{
    // The extras are appended after the common rows, so a slot index means the same common
    // parameter in every instrument.
    InstDef d { id, label, note, commonParams(c) };
    d.params.insert(d.params.end(), extras.begin(), extras.end());
    return d;
}

std::vector<InstDef> buildCatalogue()
{
    // Both hats take this same list, so the closed and open hat have identical slot layouts and
    // differ only in their common row.
    const std::initializer_list<ParamDef> hatExtras = {
        in(LockGroup::tone, { "tone", "Tone", 0.0f, 1.0f, 0.5f, kNoSkew, "" }),
        { "metal", "Metal", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "sizzle", "Sizzle", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "stick", "Stick", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
        { "ring", "Ring", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "spread", "Spread", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
    };

    std::vector<InstDef> defs;
    defs.push_back(makeInst("kick", "Kick", 36, { 0.08f, 3.0f, 0.55f, 0.5f, 0.0f, 0.04f, 0.0f }, {
        in(LockGroup::pitch, { "pitchAmt", "Pitch Env", 0.0f, 48.0f, 30.0f, kNoSkew, "st" }),
        in(LockGroup::pitch, { "pitchDecay", "Pitch Time", 0.005f, 0.4f, 0.045f, 0.05f, "s" }),
        { "click", "Click", 0.0f, 1.0f, 0.35f, kNoSkew, "" },
        { "hardness", "Beater", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "sub", "Sub", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        in(LockGroup::tone, { "shape", "Shape", 0.0f, 1.0f, 0.1f, kNoSkew, "" }),
        { "muffle", "Muffle", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "punch", "Punch", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
    }));
    defs.push_back(makeInst("snare", "Snare", 38, { 0.05f, 1.5f, 0.22f, 0.3f, 0.3f, 0.12f, -1.0f }, {
        { "body", "Body", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "snappy", "Snappy", 0.0f, 1.0f, 0.7f, kNoSkew, "" },
        in(LockGroup::decay, { "noiseDecay", "Noise Time", 0.03f, 1.2f, 0.22f, 0.25f, "s" }),
        in(LockGroup::tone, { "noiseColor", "Noise Color", 0.0f, 1.0f, 0.55f, kNoSkew, "" }),
        { "stick", "Stick", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
        { "wires", "Wires", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "ring", "Ring", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        in(LockGroup::pitch, { "pitchDrop", "Pitch Drop", 0.0f, 24.0f, 6.0f, kNoSkew, "st" }),
    }));
    defs.push_back(makeInst("clap", "Clap", 39, { 0.05f, 2.0f, 0.35f, 0.4f, 0.4f, 0.2f, -2.0f }, {
        wholeSteps({ "bursts", "Bursts", 1.0f, 8.0f, 4.0f, kNoSkew, "" }),
        { "spread", "Spread", 2.0f, 30.0f, 9.0f, kNoSkew, "ms" },
        { "width", "Width", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        in(LockGroup::decay, { "burstDecay", "Burst Time", 1.0f, 20.0f, 6.0f, kNoSkew, "ms" }),
        { "hands", "Hands", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        in(LockGroup::tone, { "tone", "Tone", 0.0f, 1.0f, 0.4f, kNoSkew, "" }),
    }));
    defs.push_back(makeInst("tom", "Tom", 45, { 0.1f, 3.0f, 0.6f, 0.6f, 0.5f, 0.15f, -3.0f }, {
        in(LockGroup::pitch, { "pitchAmt", "Pitch Env", 0.0f, 24.0f, 7.0f, kNoSkew, "st" }),
        in(LockGroup::pitch, { "pitchDecay", "Pitch Time", 0.01f, 0.5f, 0.12f, 0.1f, "s" }),
        { "stick", "Stick", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
        { "muffle", "Muffle", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        { "noise", "Noise", 0.0f, 1.0f, 0.15f, kNoSkew, "" },
        { "ring", "Ring", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
    }));
    defs.push_back(makeInst("chat", "Closed Hat", 42, { 0.01f, 0.5f, 0.07f, 0.08f, 0.3f, 0.05f, -4.0f }, hatExtras));
    defs.push_back(makeInst("ohat", "Open Hat", 46, { 0.1f, 4.0f, 0.9f, 0.8f, 0.3f, 0.05f, -5.0f }, hatExtras));
    return defs;
}

} // namespace

const std::vector<InstDef>& kitDefs()
{
    // A function-local static, so the catalogue is built on first use and initialised once even if
    // several threads call this at the same time.
    static const std::vector<InstDef> defs = buildCatalogue();
    return defs;
}

std::string paramId(int inst, int slot)
{
    const auto& d = kitDefs()[static_cast<size_t>(inst)];
    // For instrument 0 and slot 0 this gives "kick_tune".
    return std::string(d.id) + "_" + d.params[static_cast<size_t>(slot)].id;
}

KitParams KitParams::defaults()
{
    // The constructor has already set the bus slots; this loop writes each instrument row's def
    // into the matching slot.
    KitParams p;
    const auto& defs = kitDefs();
    for (int k = 0; k < kNumInsts; ++k)
    {
        const auto& params = defs[static_cast<size_t>(k)].params;
        for (size_t j = 0; j < params.size(); ++j)
            p.inst(k)[j] = params[j].def;
    }
    return p;
}

const std::array<BusParamDef, kNumBusSlots>& busDefs()
{
    // Each entry carries its absolute slot index (kGlue onwards), which busDefaults and slotForId
    // rely on. Every entry also has the fine kBusInterval step, so none of them counts as
    // whole-numbered.
    static const std::array<BusParamDef, kNumBusSlots> defs { {
        { "glue", "Glue", 0.0f, 1.0f, 0.25f, kGlue, "", kBusInterval },
        { "tape", "Tape", 0.0f, 1.0f, 0.15f, kTape, "", kBusInterval },
        { "roomSize", "Room Size", 0.0f, 1.0f, 0.45f, kRoomSize, "", kBusInterval },
        { "roomDecay", "Room Decay", 0.0f, 1.0f, 0.45f, kRoomDecay, "", kBusInterval },
        { "roomMix", "Room Mix", 0.0f, 1.5f, 1.0f, kRoomMix, "", kBusInterval },
        { "humanize", "Humanize", 0.0f, 1.0f, 0.15f, kHumanize, "", kBusInterval },
        { "velSens", "Velocity", 0.0f, 1.0f, 0.7f, kVelSens, "", kBusInterval },
        { "outGain", "Output", -24.0f, 12.0f, 0.0f, kOutLevel, "dB", kBusInterval },
    } };
    return defs;
}

ParamDef asParamDef(const BusParamDef& b)
{
    // The bus row has no centre, so the unskewed range is used, and its step is carried over for
    // the host.
    ParamDef d { b.id, b.label, b.min, b.max, b.def, kNoSkew, b.unit };
    d.step = b.step;
    return d;
}

namespace
{
// The bus values of a fresh snapshot, the output gain as a linear factor.
std::array<float, kNumBusSlots> busDefaults()
{
    std::array<float, kNumBusSlots> v {};
    // The position in the array is the index minus kGlue. The output default of 0 dB is stored as
    // the factor 1.0.
    for (const auto& b : busDefs())
        v[static_cast<size_t>(b.index - kGlue)] = b.index == kOutLevel ? decibelsToGain(b.def) : b.def;
    return v;
}
} // namespace

KitParams::KitParams()
{
    // Computed once and then copied into every new snapshot starting at kGlue.
    static const std::array<float, kNumBusSlots> bus = busDefaults();
    std::copy(bus.begin(), bus.end(), v.begin() + kGlue);
}

bool takesWholeNumbers(const ParamDef& d)
{
    // Clap's bursts (step 1, minimum 1) passes this test. A step-1 row whose minimum is 0.5 would
    // fail it.
    return d.step == 1.0f && d.min == std::floor(d.min);
}

const char* lockGroupId(LockGroup g)
{
    switch (g)
    {
        case LockGroup::pitch: return "pitch";
        case LockGroup::decay: return "decay";
        case LockGroup::tone: return "tone";
        case LockGroup::strip: return "strip";
        // LockGroup::none falls through to the empty id.
        case LockGroup::none: break;
    }
    return "";
}

int slotForId(const std::string& id)
{
    const auto& defs = kitDefs();
    for (int k = 0; k < kNumInsts; ++k)
    {
        const auto& d = defs[static_cast<size_t>(k)];
        const std::string prefix = std::string(d.id) + "_";
        // The id must begin with this instrument's prefix. The remainder is then compared whole,
        // so "snare_bodyX" does not match "body".
        if (id.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (size_t s = 0; s < d.params.size(); ++s)
            if (id.compare(prefix.size(), std::string::npos, d.params[s].id) == 0)
                return k * kSlotsPerInst + static_cast<int>(s);
    }
    // Bus ids carry no instrument prefix and are tried only after every instrument. An id found in
    // neither returns -1.
    for (const auto& b : busDefs())
        if (id == b.id)
            return b.index;
    return -1;
}

float decibelsToGain(float dB)
{
    // Matches the host framework's conversion, where -100 dB and below is silence.
    return dB > -100.0f ? std::pow(10.0f, dB * 0.05f) : 0.0f;
}

} // namespace kv
