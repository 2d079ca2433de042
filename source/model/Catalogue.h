#pragma once
// The instrument and parameter catalogue: the one table from which the host
// layout, the engine defaults, randomisation and the editor learn which
// instruments and parameters exist. Needs only the standard library.
//
// Threads: every function here may be called from any thread; the tables are
// built once on first use and are read-only afterwards.

#include <array>
#include <string>
#include <vector>

namespace kv
{

enum class Inst : int { kick = 0, snare, clap, tom, chat, ohat };

constexpr int kNumInsts = 6;
constexpr int kSlotsPerInst = 17;               // every instrument block is 17 floats wide
constexpr int kNumInstSlots = kNumInsts * kSlotsPerInst; // 102
constexpr int kNumKitSlots = kNumInstSlots + 8; // plus the eight bus values
constexpr float kNoSkew = -99.0f;               // ParamDef::centre sentinel for a linear parameter

// Common parameter slots, identical for every instrument.
enum Slot : int
{
    kTune = 0, kDecay, kBlend, kDrive, kColor, kCrush, kRoom, kLevel, kPan,
    kFirstExtra = 9
};

// Each instrument's own slots, from kFirstExtra on, in the order of its table
// in Catalogue.cpp. A test checks every name against the parameter id at its
// index, so a reordered table fails there instead of silently in a voice.
struct KickSlot
{
    enum : int { kPitchAmt = kFirstExtra, kPitchDecay, kClick, kHardness, kSub, kShape, kMuffle, kPunch };
};
struct SnareSlot
{
    enum : int { kBody = kFirstExtra, kSnappy, kNoiseDecay, kNoiseColor, kStick, kWires, kRing, kPitchDrop };
};
struct ClapSlot
{
    enum : int { kBursts = kFirstExtra, kSpread, kWidth, kBurstDecay, kHands, kTone };
};
struct TomSlot
{
    enum : int { kPitchAmt = kFirstExtra, kPitchDecay, kStick, kMuffle, kNoise, kRing };
};
// Both hats, closed and open.
struct HatSlot
{
    enum : int { kTone = kFirstExtra, kMetal, kSizzle, kStick, kRing, kSpread };
};

// Bus slots inside KitParams.
enum BusSlot : int
{
    kGlue = 102, kTape, kRoomSize, kRoomDecay, kRoomMix, kHumanize, kVelSens, kOutLevel
};

struct ParamDef
{
    const char* id;
    const char* label;
    float min;
    float max;
    float def;
    float centre; // plain value at mid travel, or kNoSkew
    const char* unit; // "st", "s", "ms", "dB" or ""
};

struct InstDef
{
    const char* id;
    const char* label;
    int note;
    std::vector<ParamDef> params;
};

// The catalogue, six instruments in Inst order. Built on first call.
const std::vector<InstDef>& kitDefs();

// "kick_tune", "snare_pitchDrop", ... Callers pass valid indices; nothing is checked.
std::string paramId(int inst, int slot);

inline int instIndex(Inst i) { return static_cast<int>(i); }

// Flat snapshot of every parameter value in plain units: six 17-slot
// instrument blocks (unused slots stay 0) and the bus values at 102-109,
// the last of them the output gain as a linear factor.
struct KitParams
{
    std::array<float, kNumKitSlots> v {};

    KitParams()
    {
        v[kGlue] = 0.25f;
        v[kTape] = 0.15f;
        v[kRoomSize] = 0.45f;
        v[kRoomDecay] = 0.45f;
        v[kRoomMix] = 1.0f;
        v[kHumanize] = 0.15f;
        v[kVelSens] = 0.7f;
        v[kOutLevel] = 1.0f;
    }

    float& operator[](int i) { return v[static_cast<size_t>(i)]; }
    float operator[](int i) const { return v[static_cast<size_t>(i)]; }

    // First float of instrument k's block.
    float* inst(int k) { return v.data() + k * kSlotsPerInst; }
    const float* inst(int k) const { return v.data() + k * kSlotsPerInst; }

    // The same record with every instrument parameter at its catalogue default
    // and the bus values at their defaults.
    static KitParams defaults();

    bool operator==(const KitParams& o) const { return v == o.v; }
    bool operator!=(const KitParams& o) const { return v != o.v; }
};

// Bus parameter ids in KitParams order (102..109); "outGain" is held in dB by
// the host and as a linear gain in the snapshot.
struct BusParamDef
{
    const char* id;
    const char* label;
    float min;
    float max;
    float def;
    int index;
};
const std::array<BusParamDef, 8>& busDefs();

// Plain value of a host parameter id to snapshot slot. Returns -1 for an
// unknown id. "outGain" maps to kOutLevel (the caller converts dB to gain).
int slotForId(const std::string& id);

// The host's decibel-to-gain conversion: 10^(dB/20), with -100 dB and below silent.
float decibelsToGain(float dB);

} // namespace kv
