// The instrument catalogue, parameter ids and the KitParams snapshot layout.

#include "model/Catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{

using kv::kitDefs;

// Checks that the catalogue holds six instruments in a fixed order, each with its id, display
// label, MIDI note and parameter count. The parameter counts add up to 17 + 17 + 15 × 4 = 94.
TEST(Catalogue, SixInstrumentsWithTheirIdsLabelsNotesAndParameterCounts)
{
    // Holds one instrument's expected values; `params` is compared with the size of that
    // instrument's parameter list.
    struct Row
    {
        const char* id;
        const char* label;
        int note;
        size_t params;
    };
    // The rows must be in catalogue order, because row k is compared with `kitDefs()[k]`.
    const Row rows[] = {
        { "kick", "Kick", 36, 17 },       { "snare", "Snare", 38, 17 },
        { "clap", "Clap", 39, 15 },       { "tom", "Tom", 45, 15 },
        { "chat", "Closed Hat", 42, 15 }, { "ohat", "Open Hat", 46, 15 },
    };
    const auto& defs = kitDefs();
    // ASSERT rather than EXPECT, so the loop never indexes past a shorter list.
    ASSERT_EQ(defs.size(), 6u);
    size_t total = 0;
    for (size_t k = 0; k < 6; ++k)
    {
        SCOPED_TRACE(rows[k].id);
        EXPECT_STREQ(defs[k].id, rows[k].id);
        EXPECT_STREQ(defs[k].label, rows[k].label);
        EXPECT_EQ(defs[k].note, rows[k].note);
        EXPECT_EQ(defs[k].params.size(), rows[k].params);
        total += defs[k].params.size();
    }
    EXPECT_EQ(total, 94u);
    EXPECT_EQ(&kitDefs(), &defs); // built once, the same object afterwards
}

// The first nine parameters of every instrument are the common ones, with the same ids, labels,
// units and order. Each of them can therefore be reached with the shared `kTune`…`kPan` slot
// constants.
TEST(Catalogue, CommonParametersLeadEveryInstrument)
{
    const char* ids[] = { "tune", "decay", "blend", "drive", "color", "crush", "room", "level", "pan" };
    const char* labels[] = { "Tune", "Decay", "Synth/Natural", "Drive", "Color", "Crush", "Room", "Level", "Pan" };
    const char* units[] = { "st", "s", "", "", "", "", "", "dB", "" };
    for (const auto& inst : kitDefs())
    {
        SCOPED_TRACE(inst.id);
        // Indexing slots 0–8 is only sound because every instrument has at least 15 parameters, as
        // the first test checks.
        for (size_t s = 0; s < 9; ++s)
        {
            EXPECT_STREQ(inst.params[s].id, ids[s]);
            EXPECT_STREQ(inst.params[s].label, labels[s]);
            EXPECT_STREQ(inst.params[s].unit, units[s]);
        }
        // The ranges checked here are the same for every instrument. Decay, blend, room and level
        // defaults differ per instrument and are checked in the next test.
        EXPECT_EQ(inst.params[kv::kTune].min, -12.0f);
        EXPECT_EQ(inst.params[kv::kTune].max, 12.0f);
        EXPECT_EQ(inst.params[kv::kLevel].min, -36.0f);
        EXPECT_EQ(inst.params[kv::kLevel].max, 6.0f);
        EXPECT_EQ(inst.params[kv::kPan].min, -1.0f);
        EXPECT_EQ(inst.params[kv::kColor].min, -1.0f);
        EXPECT_EQ(inst.params[kv::kDrive].def, 0.1f);
    }
}

// Per-instrument values of the common parameters that the table sets differently for each
// instrument. Row k pairs with `kitDefs()[k]`: kick, snare, clap, tom, closed hat, open hat.
TEST(Catalogue, PerInstrumentCommonValues)
{
    struct Row
    {
        // decayCentre is the decay's skew centre. For example, the kick decay spans 0.08–3.0 s
        // with its centre at 0.5 s.
        float decayMin, decayMax, decayDef, decayCentre, blendDef, roomDef, levelDef;
    };
    const Row rows[] = {
        { 0.08f, 3.0f, 0.55f, 0.5f, 0.0f, 0.04f, 0.0f },   { 0.05f, 1.5f, 0.22f, 0.3f, 0.3f, 0.12f, -1.0f },
        { 0.05f, 2.0f, 0.35f, 0.4f, 0.4f, 0.2f, -2.0f },   { 0.1f, 3.0f, 0.6f, 0.6f, 0.5f, 0.15f, -3.0f },
        { 0.01f, 0.5f, 0.07f, 0.08f, 0.3f, 0.05f, -4.0f }, { 0.1f, 4.0f, 0.9f, 0.8f, 0.3f, 0.05f, -5.0f },
    };
    for (size_t k = 0; k < 6; ++k)
    {
        const auto& p = kitDefs()[k].params;
        SCOPED_TRACE(kitDefs()[k].id);
        EXPECT_EQ(p[kv::kDecay].min, rows[k].decayMin);
        EXPECT_EQ(p[kv::kDecay].max, rows[k].decayMax);
        EXPECT_EQ(p[kv::kDecay].def, rows[k].decayDef);
        EXPECT_EQ(p[kv::kDecay].centre, rows[k].decayCentre);
        EXPECT_EQ(p[kv::kBlend].def, rows[k].blendDef);
        EXPECT_EQ(p[kv::kRoom].def, rows[k].roomDef);
        EXPECT_EQ(p[kv::kLevel].def, rows[k].levelDef);
    }
}

// For every parameter of every instrument: min is below max and the default lies in [min, max]. A
// parameter whose centre differs from the `kNoSkew` marker is skewed, and its centre must lie
// strictly between min and max.
TEST(Catalogue, DefaultsInsideRangesAndSkewCentresStrictlyInside)
{
    int skewed = 0;
    for (const auto& inst : kitDefs())
        for (const auto& p : inst.params)
        {
            // The trace label has the same "instrument_parameter" shape that `paramId` produces.
            SCOPED_TRACE(std::string(inst.id) + "_" + p.id);
            EXPECT_LT(p.min, p.max);
            EXPECT_GE(p.def, p.min);
            EXPECT_LE(p.def, p.max);
            if (p.centre != kv::kNoSkew)
            {
                ++skewed;
                EXPECT_GT(p.centre, p.min);
                EXPECT_LT(p.centre, p.max);
            }
        }
    // Every decay, plus the kick and tom pitch times and the snare noise time.
    EXPECT_EQ(skewed, 9);
}

// `paramId(inst, slot)` joins the instrument id and the parameter id with an underscore. For
// example, (1, 16) is the snare's 17th parameter, giving "snare_pitchDrop".
TEST(Catalogue, ParamIdJoinsInstrumentIdAndParameterId)
{
    struct Case
    {
        int inst, slot;
        const char* id;
    };
    // The cases cover slot 0, the last slot of a 17-parameter instrument (snare 16) and the last
    // slot of 15-parameter ones (tom and open hat 14).
    const Case cases[] = {
        { 0, 0, "kick_tune" },    { 1, 16, "snare_pitchDrop" }, { 2, 9, "clap_bursts" },
        { 4, 10, "chat_metal" },  { 4, 1, "chat_decay" },       { 5, 14, "ohat_spread" },
        { 3, 14, "tom_ring" },    { 0, 12, "kick_hardness" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kv::paramId(c.inst, c.slot), c.id);
}

// Builds a list pairing each named slot constant with the parameter id it must index. The test
// checks that every constant lands on a parameter with that id, and that the names per instrument
// equal its parameter count, so a parameter without a constant fails.
TEST(Catalogue, EverySlotNameSitsAtItsParametersIndex)
{
    using kv::Inst;
    struct Named
    {
        Inst inst;
        int slot;
        const char* id;
    };
    // Every name the voices and strips use, common and instrument-specific.
    std::vector<Named> names;
    // The same order as `commonSlots` below: name s belongs to constant s.
    const char* common[] = { "tune", "decay", "blend", "drive", "color", "crush", "room", "level", "pan" };
    const int commonSlots[] = { kv::kTune, kv::kDecay, kv::kBlend, kv::kDrive, kv::kColor,
                                kv::kCrush, kv::kRoom, kv::kLevel, kv::kPan };
    // 9 common names × 6 instruments gives 54 entries before the extras.
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (size_t s = 0; s < 9; ++s)
            names.push_back({ static_cast<Inst>(k), commonSlots[s], common[s] });
    // Kick and snare each add 8 names (9 + 8 = 17); clap and tom each add 6 (9 + 6 = 15).
    const Named extras[] = {
        { Inst::kick, kv::KickSlot::kPitchAmt, "pitchAmt" },     { Inst::kick, kv::KickSlot::kPitchDecay, "pitchDecay" },
        { Inst::kick, kv::KickSlot::kClick, "click" },           { Inst::kick, kv::KickSlot::kHardness, "hardness" },
        { Inst::kick, kv::KickSlot::kSub, "sub" },               { Inst::kick, kv::KickSlot::kShape, "shape" },
        { Inst::kick, kv::KickSlot::kMuffle, "muffle" },         { Inst::kick, kv::KickSlot::kPunch, "punch" },
        { Inst::snare, kv::SnareSlot::kBody, "body" },           { Inst::snare, kv::SnareSlot::kSnappy, "snappy" },
        { Inst::snare, kv::SnareSlot::kNoiseDecay, "noiseDecay" }, { Inst::snare, kv::SnareSlot::kNoiseColor, "noiseColor" },
        { Inst::snare, kv::SnareSlot::kStick, "stick" },         { Inst::snare, kv::SnareSlot::kWires, "wires" },
        { Inst::snare, kv::SnareSlot::kRing, "ring" },           { Inst::snare, kv::SnareSlot::kPitchDrop, "pitchDrop" },
        { Inst::clap, kv::ClapSlot::kBursts, "bursts" },         { Inst::clap, kv::ClapSlot::kSpread, "spread" },
        { Inst::clap, kv::ClapSlot::kWidth, "width" },           { Inst::clap, kv::ClapSlot::kBurstDecay, "burstDecay" },
        { Inst::clap, kv::ClapSlot::kHands, "hands" },           { Inst::clap, kv::ClapSlot::kTone, "tone" },
        { Inst::tom, kv::TomSlot::kPitchAmt, "pitchAmt" },       { Inst::tom, kv::TomSlot::kPitchDecay, "pitchDecay" },
        { Inst::tom, kv::TomSlot::kStick, "stick" },             { Inst::tom, kv::TomSlot::kMuffle, "muffle" },
        { Inst::tom, kv::TomSlot::kNoise, "noise" },             { Inst::tom, kv::TomSlot::kRing, "ring" },
    };
    names.insert(names.end(), std::begin(extras), std::end(extras));
    // Both hats share the `HatSlot` constants and parameter ids, so the same six names are added
    // once for each.
    for (Inst hat : { Inst::chat, Inst::ohat })
    {
        const Named hatNames[] = {
            { hat, kv::HatSlot::kTone, "tone" },   { hat, kv::HatSlot::kMetal, "metal" },
            { hat, kv::HatSlot::kSizzle, "sizzle" }, { hat, kv::HatSlot::kStick, "stick" },
            { hat, kv::HatSlot::kRing, "ring" },   { hat, kv::HatSlot::kSpread, "spread" },
        };
        names.insert(names.end(), std::begin(hatNames), std::end(hatNames));
    }

    // Counts the names checked per catalogue index, for the completeness check at the end.
    int perInst[kv::kNumInsts] = {};
    for (const auto& n : names)
    {
        const auto& params = kitDefs()[static_cast<size_t>(kv::instIndex(n.inst))].params;
        SCOPED_TRACE(std::string(kitDefs()[static_cast<size_t>(kv::instIndex(n.inst))].id) + "_" + n.id);
        // These ASSERTs stop the test before `params[n.slot]` could read out of range.
        ASSERT_GE(n.slot, 0);
        ASSERT_LT(n.slot, static_cast<int>(params.size()));
        EXPECT_STREQ(params[static_cast<size_t>(n.slot)].id, n.id);
        ++perInst[kv::instIndex(n.inst)];
    }
    // One name for every parameter: a slot added to a table needs its name.
    for (int k = 0; k < kv::kNumInsts; ++k)
        EXPECT_EQ(static_cast<size_t>(perInst[k]), kitDefs()[static_cast<size_t>(k)].params.size())
            << kitDefs()[static_cast<size_t>(k)].id;
}

// Every id built by `paramId` is unique, and `slotForId` maps it into the flat snapshot with a
// stride of 17 per instrument. For example, snare slot 16 maps to 17 × 1 + 16 = 33, and open hat
// slot 14 maps to 17 × 5 + 14 = 99.
TEST(Catalogue, EveryParamIdIsUniqueAndResolvesToItsSnapshotSlot)
{
    std::set<std::string> seen;
    for (int k = 0; k < kv::kNumInsts; ++k)
        for (int s = 0; s < static_cast<int>(kitDefs()[static_cast<size_t>(k)].params.size()); ++s)
        {
            const std::string id = kv::paramId(k, s);
            EXPECT_TRUE(seen.insert(id).second) << id;
            // The stride is the largest parameter count, so each 15-parameter instrument leaves
            // two unused slots at the end of its block.
            EXPECT_EQ(kv::slotForId(id), 17 * k + s) << id;
        }
    // 94 ids, one per parameter counted in the first test.
    EXPECT_EQ(seen.size(), 94u);
}

// The eight bus ids map to 102–109, straight after six 17-slot blocks (6 × 17 = 102). Rejected ids
// return -1. They include the empty id, an unknown id, a bare instrument id, a trailing
// underscore, wrong case, a label in place of an id, a parameter another instrument has, a suffix,
// and a missing instrument.
TEST(Catalogue, SlotForIdKnowsTheBusAndRejectsEverythingElse)
{
    const char* bus[] = { "glue", "tape", "roomSize", "roomDecay", "roomMix", "humanize", "velSens", "outGain" };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(kv::slotForId(bus[i]), 102 + i) << bus[i];
    for (const char* bad : { "", "normalize", "kick", "kick_", "Kick_tune", "Closed Hat_decay", "chat_pitchAmt",
                             "clap_muffle", "kick_tunes", "_tune" })
        EXPECT_EQ(kv::slotForId(bad), -1) << bad;
}

// A default-constructed snapshot has every instrument slot at zero and the bus slots at their
// defaults. 110 slots = 102 instrument slots + 8 bus slots.
TEST(KitParamsLayout, FreshRecordHoldsZerosAndTheBusDefaults)
{
    const kv::KitParams p;
    for (int i = 0; i < kv::kNumInstSlots; ++i)
        EXPECT_EQ(p[i], 0.0f) << i;
    // Bus defaults in id order from glue to outGain. The last, 1.0, is the output as a linear
    // gain, as the bus definition test shows.
    const float bus[] = { 0.25f, 0.15f, 0.45f, 0.45f, 1.0f, 0.15f, 0.7f, 1.0f };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p[102 + i], bus[i]) << 102 + i;
    EXPECT_EQ(p.v.size(), 110u);
}

// `defaults()` writes each instrument's catalogue defaults into its 17-slot block and leaves the
// padding at zero. `inst(k)` points at the start of block k.
TEST(KitParamsLayout, DefaultsFillEachInstrumentBlockInCatalogueOrder)
{
    const kv::KitParams p = kv::KitParams::defaults();
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto& defs = kitDefs()[static_cast<size_t>(k)].params;
        for (int s = 0; s < 17; ++s)
        {
            // Slots past the instrument's parameter count are padding and must stay zero.
            const float expected = s < static_cast<int>(defs.size()) ? defs[static_cast<size_t>(s)].def : 0.0f;
            EXPECT_EQ(p[17 * k + s], expected) << "index " << 17 * k + s;
            // Confirms that `inst(k)` is plain pointer arithmetic into `v`, with no copy.
            EXPECT_EQ(p.inst(k) + s, p.v.data() + 17 * k + s);
        }
    }
    // The padding slots: clap's block starts at 34, so 34 + 15 = 49 and 50 are unused; tom's at 51
    // gives 66 and 67; closed hat's at 68 gives 83 and 84; open hat's at 85 gives 100 and 101.
    for (int unused : { 49, 50, 66, 67, 83, 84, 100, 101 })
        EXPECT_EQ(p[unused], 0.0f) << unused;
    // Kick muffle and punch, snare ring and pitch drop fill the last two slots.
    EXPECT_EQ(p[15], 0.5f);
    EXPECT_EQ(p[16], 0.3f);
    EXPECT_EQ(p[32], 0.3f);
    EXPECT_EQ(p[33], 6.0f);
    // `defaults()` leaves the bus area as a fresh record has it.
    const kv::KitParams fresh;
    for (int i = 102; i < 110; ++i)
        EXPECT_EQ(p[i], fresh[i]) << i;
}

// `busDefs` lists the bus in snapshot order, with each entry's index and a default inside its
// range.
TEST(KitParamsLayout, BusDefinitionsMatchTheirSnapshotIndices)
{
    const char* ids[] = { "glue", "tape", "roomSize", "roomDecay", "roomMix", "humanize", "velSens", "outGain" };
    const kv::KitParams fresh;
    for (int i = 0; i < 8; ++i)
    {
        const auto& b = kv::busDefs()[static_cast<size_t>(i)];
        EXPECT_STREQ(b.id, ids[i]);
        EXPECT_EQ(b.index, 102 + i);
        EXPECT_GE(b.def, b.min);
        EXPECT_LE(b.def, b.max);
        // Only the first seven defaults are stored as they are. outGain's default is in dB, so it
        // is compared through `decibelsToGain` below.
        if (i < 7)
        {
            EXPECT_EQ(b.def, fresh[b.index]) << b.id;
        }
    }
    // The output is held in dB by the host and as a linear gain in the snapshot.
    EXPECT_EQ(kv::decibelsToGain(kv::busDefs()[7].def), fresh[kv::kOutLevel]);
}

// `decibelsToGain` follows 10^(dB/20), so 0 dB gives exactly 1 and -6 dB gives about 0.501. It
// returns exactly 0 at -100 dB and below, while -99 dB is still positive.
TEST(DecibelsToGain, MatchesTenToTheDbOverTwentyAndSilenceAtMinus100)
{
    EXPECT_EQ(kv::decibelsToGain(0.0f), 1.0f);
    // -24 / 20 = -1.2, so the gain is 10^-1.2, about 0.063.
    EXPECT_NEAR(kv::decibelsToGain(-24.0f), std::pow(10.0, -1.2), 1e-7);
    EXPECT_NEAR(kv::decibelsToGain(12.0f), std::pow(10.0, 0.6), 1e-5);
    EXPECT_NEAR(kv::decibelsToGain(-6.0f), 0.5011872, 1e-6);
    EXPECT_EQ(kv::decibelsToGain(-100.0f), 0.0f);
    EXPECT_EQ(kv::decibelsToGain(-140.0f), 0.0f);
    EXPECT_GT(kv::decibelsToGain(-99.0f), 0.0f);
}

} // namespace
