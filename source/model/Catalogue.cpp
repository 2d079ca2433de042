#include "Catalogue.h"

#include <cmath>

namespace kv
{

namespace
{

struct CommonRow
{
    float decayMin, decayMax, decayDef, decayCentre, blendDef, roomDef, levelDef;
};

std::vector<ParamDef> commonParams(const CommonRow& c)
{
    return {
        { "tune", "Tune", -12.0f, 12.0f, 0.0f, kNoSkew, "st" },
        { "decay", "Decay", c.decayMin, c.decayMax, c.decayDef, c.decayCentre, "s" },
        { "blend", "Synth/Natural", 0.0f, 1.0f, c.blendDef, kNoSkew, "" },
        { "drive", "Drive", 0.0f, 1.0f, 0.1f, kNoSkew, "" },
        { "color", "Color", -1.0f, 1.0f, 0.0f, kNoSkew, "" },
        { "crush", "Crush", 0.0f, 1.0f, 0.0f, kNoSkew, "" },
        { "room", "Room", 0.0f, 1.0f, c.roomDef, kNoSkew, "" },
        { "level", "Level", -36.0f, 6.0f, c.levelDef, kNoSkew, "dB" },
        { "pan", "Pan", -1.0f, 1.0f, 0.0f, kNoSkew, "" },
    };
}

InstDef makeInst(const char* id, const char* label, int note, const CommonRow& c,
                 std::initializer_list<ParamDef> extras)
{
    InstDef d { id, label, note, commonParams(c) };
    d.params.insert(d.params.end(), extras.begin(), extras.end());
    return d;
}

std::vector<InstDef> buildCatalogue()
{
    const std::initializer_list<ParamDef> hatExtras = {
        { "tone", "Tone", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "metal", "Metal", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "sizzle", "Sizzle", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "stick", "Stick", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
        { "ring", "Ring", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "spread", "Spread", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
    };

    std::vector<InstDef> defs;
    defs.push_back(makeInst("kick", "Kick", 36, { 0.08f, 3.0f, 0.55f, 0.5f, 0.0f, 0.04f, 0.0f }, {
        { "pitchAmt", "Pitch Env", 0.0f, 48.0f, 30.0f, kNoSkew, "st" },
        { "pitchDecay", "Pitch Time", 0.005f, 0.4f, 0.045f, 0.05f, "s" },
        { "click", "Click", 0.0f, 1.0f, 0.35f, kNoSkew, "" },
        { "hardness", "Beater", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "sub", "Sub", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        { "shape", "Shape", 0.0f, 1.0f, 0.1f, kNoSkew, "" },
        { "muffle", "Muffle", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "punch", "Punch", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
    }));
    defs.push_back(makeInst("snare", "Snare", 38, { 0.05f, 1.5f, 0.22f, 0.3f, 0.3f, 0.12f, -1.0f }, {
        { "body", "Body", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "snappy", "Snappy", 0.0f, 1.0f, 0.7f, kNoSkew, "" },
        { "noiseDecay", "Noise Time", 0.03f, 1.2f, 0.22f, 0.25f, "s" },
        { "noiseColor", "Noise Color", 0.0f, 1.0f, 0.55f, kNoSkew, "" },
        { "stick", "Stick", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
        { "wires", "Wires", 0.0f, 1.0f, 0.6f, kNoSkew, "" },
        { "ring", "Ring", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        { "pitchDrop", "Pitch Drop", 0.0f, 24.0f, 6.0f, kNoSkew, "st" },
    }));
    defs.push_back(makeInst("clap", "Clap", 39, { 0.05f, 2.0f, 0.35f, 0.4f, 0.4f, 0.2f, -2.0f }, {
        { "bursts", "Bursts", 1.0f, 8.0f, 4.0f, kNoSkew, "" },
        { "spread", "Spread", 2.0f, 30.0f, 9.0f, kNoSkew, "ms" },
        { "width", "Width", 0.0f, 1.0f, 0.5f, kNoSkew, "" },
        { "burstDecay", "Burst Time", 1.0f, 20.0f, 6.0f, kNoSkew, "ms" },
        { "hands", "Hands", 0.0f, 1.0f, 0.3f, kNoSkew, "" },
        { "tone", "Tone", 0.0f, 1.0f, 0.4f, kNoSkew, "" },
    }));
    defs.push_back(makeInst("tom", "Tom", 45, { 0.1f, 3.0f, 0.6f, 0.6f, 0.5f, 0.15f, -3.0f }, {
        { "pitchAmt", "Pitch Env", 0.0f, 24.0f, 7.0f, kNoSkew, "st" },
        { "pitchDecay", "Pitch Time", 0.01f, 0.5f, 0.12f, 0.1f, "s" },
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
    static const std::vector<InstDef> defs = buildCatalogue();
    return defs;
}

std::string paramId(int inst, int slot)
{
    const auto& d = kitDefs()[static_cast<size_t>(inst)];
    return std::string(d.id) + "_" + d.params[static_cast<size_t>(slot)].id;
}

KitParams KitParams::defaults()
{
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

const std::array<BusParamDef, 8>& busDefs()
{
    static const std::array<BusParamDef, 8> defs { {
        { "glue", "Glue", 0.0f, 1.0f, 0.25f, kGlue },
        { "tape", "Tape", 0.0f, 1.0f, 0.15f, kTape },
        { "roomSize", "Room Size", 0.0f, 1.0f, 0.45f, kRoomSize },
        { "roomDecay", "Room Decay", 0.0f, 1.0f, 0.45f, kRoomDecay },
        { "roomMix", "Room Mix", 0.0f, 1.5f, 1.0f, kRoomMix },
        { "humanize", "Humanize", 0.0f, 1.0f, 0.15f, kHumanize },
        { "velSens", "Velocity", 0.0f, 1.0f, 0.7f, kVelSens },
        { "outGain", "Output", -24.0f, 12.0f, 0.0f, kOutLevel },
    } };
    return defs;
}

int slotForId(const std::string& id)
{
    const auto& defs = kitDefs();
    for (int k = 0; k < kNumInsts; ++k)
    {
        const auto& d = defs[static_cast<size_t>(k)];
        const std::string prefix = std::string(d.id) + "_";
        if (id.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (size_t s = 0; s < d.params.size(); ++s)
            if (id.compare(prefix.size(), std::string::npos, d.params[s].id) == 0)
                return k * kSlotsPerInst + static_cast<int>(s);
    }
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
