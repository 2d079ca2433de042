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
constexpr int kNumBusSlots = 8;                 // the master-bus values follow the instrument blocks
constexpr int kNumKitSlots = kNumInstSlots + kNumBusSlots;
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

// Bus slots inside KitParams, right after the instrument blocks.
enum BusSlot : int
{
    kGlue = kNumInstSlots, kTape, kRoomSize, kRoomDecay, kRoomMix, kHumanize, kVelSens, kOutLevel
};

// How Generate draws a parameter's new normalised position from a uniform
// x in 0..1: lo + span * x (linear) or lo + span * x * x (squared, which
// favours the low end). Held as lo and span, not lo and hi, because the
// positions must come out bit for bit as lo + span * x.
enum class Curve { linear, squared };
struct RandomRange
{
    float lo = 0.0f;
    float span = 1.0f;
    Curve curve = Curve::linear;
};

// Groups of parameters that the producer can lock, so that new candidates keep
// their current values. Each parameter belongs to at most one group:
//   pitch - tune and the pitch envelope: kick and tom "pitchAmt" and
//           "pitchDecay" (the envelope's time belongs to the pitch, not to
//           the decay), snare "pitchDrop";
//   decay - "decay" and the other decay times: snare "noiseDecay", clap
//           "burstDecay";
//   tone  - "blend" and the parameter that shapes the body's timbre: kick
//           "shape", snare "noiseColor", clap and hat "tone";
//   strip - the channel strip's character: "drive", "color", "crush".
// The rest (room, level, pan and the other extras) belong to none.
enum class LockGroup : int { none = 0, pitch, decay, tone, strip };
constexpr int kNumLockGroups = 5; // none included

// "pitch", "decay", "tone", "strip"; "" for none.
const char* lockGroupId(LockGroup g);

struct ParamDef
{
    const char* id;
    const char* label;
    float min;
    float max;
    float def;
    float centre; // plain value at mid travel, or kNoSkew
    const char* unit; // "st", "s", "ms", "dB" or ""
    float step = 0.0f; // the host's snapping interval in plain units; 0: continuous
    bool kept = false; // Generate, Mutate and breeding keep the current value (level, pan)
    RandomRange random {}; // where Generate puts a parameter that is not kept
    LockGroup group = LockGroup::none;
};

// True for a parameter that takes whole numbers only: a step of 1 from a whole minimum.
bool takesWholeNumbers(const ParamDef& d);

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
// instrument blocks (unused slots stay 0) and the bus values from kGlue to
// kOutLevel, the last of them the output gain as a linear factor.
struct KitParams
{
    std::array<float, kNumKitSlots> v {};

    // Instrument slots 0, the bus values at their defaults (busDefs()). Does
    // not allocate; safe on the audio thread.
    KitParams();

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

// Bus parameter ids in KitParams order (kGlue..kOutLevel); "outGain" is held
// in dB by the host and as a linear gain in the snapshot.
struct BusParamDef
{
    const char* id;
    const char* label;
    float min;
    float max;
    float def;
    int index;        // slot in KitParams
    const char* unit; // "dB" or ""
    float step;       // the host's snapping interval in plain units
};
const std::array<BusParamDef, kNumBusSlots>& busDefs();

// A bus parameter as a linear ParamDef with its range, default, unit and step.
ParamDef asParamDef(const BusParamDef& b);

// Plain value of a host parameter id to snapshot slot. Returns -1 for an
// unknown id. "outGain" maps to kOutLevel (the caller converts dB to gain).
int slotForId(const std::string& id);

// The host's decibel-to-gain conversion: 10^(dB/20), with -100 dB and below silent.
float decibelsToGain(float dB);

} // namespace kv
