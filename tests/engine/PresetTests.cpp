// The nine factory kits: names, sizes and the validity of every value.

#include "model/Catalogue.h"
#include "model/Presets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

struct Range
{
    float min, max;
};

// Range of the parameter behind a snapshot slot; the bus "outGain" is in dB.
Range rangeOfSlot(int slot)
{
    if (slot < kv::kNumInstSlots)
    {
        const auto& p = kv::kitDefs()[static_cast<size_t>(slot / 17)].params[static_cast<size_t>(slot % 17)];
        return { p.min, p.max };
    }
    for (const auto& b : kv::busDefs())
        if (b.index == slot)
            return { b.min, b.max };
    ADD_FAILURE() << "no parameter at slot " << slot;
    return { 0.0f, 0.0f };
}

bool listsId(const kv::KitPreset& preset, const std::string& prefix)
{
    for (const auto& [id, value] : preset.values)
        if (std::string(id).rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The value a kit lists for a host parameter id; null when it lists none.
const float* listedValue(const kv::KitPreset& preset, const std::string& id)
{
    for (const auto& [listedId, value] : preset.values)
        if (id == listedId)
            return &value;
    return nullptr;
}

const kv::KitPreset& presetNamed(const std::string& name)
{
    for (const auto& p : kv::kitPresets())
        if (name == p.name)
            return p;
    ADD_FAILURE() << "no preset " << name;
    return kv::kitPresets().front();
}

TEST(Presets, NineKitsInProgramOrderWithTheirValueCounts)
{
    const char* names[] = { "Default", "808", "909", "Studio Acoustic", "Jazz Room",
                            "Lo-Fi Tape", "Techno Warehouse", "Trap", "Industrial" };
    const size_t counts[] = { 0, 37, 29, 31, 30, 16, 21, 22, 24 };
    const auto& presets = kv::kitPresets();
    ASSERT_EQ(presets.size(), 9u);
    for (size_t i = 0; i < 9; ++i)
    {
        EXPECT_STREQ(presets[i].name, names[i]);
        EXPECT_EQ(presets[i].values.size(), counts[i]) << names[i];
    }
    EXPECT_EQ(&kv::kitPresets(), &presets);
}

TEST(Presets, EveryValueNamesAKnownParameterOnceAndLiesInItsRange)
{
    for (const auto& preset : kv::kitPresets())
    {
        std::set<std::string> seen;
        for (const auto& [id, value] : preset.values)
        {
            SCOPED_TRACE(std::string(preset.name) + ": " + id);
            EXPECT_TRUE(seen.insert(id).second) << "listed twice";
            EXPECT_STRNE(id, "outGain");
            EXPECT_STRNE(id, "normalize");
            const int slot = kv::slotForId(id);
            ASSERT_GE(slot, 0);
            const Range r = rangeOfSlot(slot);
            EXPECT_GE(value, r.min);
            EXPECT_LE(value, r.max);
            if (std::string(id) == "clap_bursts")
            {
                EXPECT_EQ(value, static_cast<float>(static_cast<int>(value))) << "bursts is a whole number";
            }
        }
    }
}

TEST(Presets, UnlistedBlocksStayAtTheirDefaults)
{
    // Kits that leave a whole instrument (or the room return) at its defaults.
    for (const char* name : { "909", "Lo-Fi Tape", "Techno Warehouse", "Trap" })
        EXPECT_FALSE(listsId(presetNamed(name), "tom_")) << name;
    EXPECT_FALSE(listsId(presetNamed("Jazz Room"), "clap_"));
    EXPECT_FALSE(listsId(presetNamed("Trap"), "ohat_"));
    EXPECT_FALSE(listsId(presetNamed("Lo-Fi Tape"), "kick_decay"));
    for (const auto& preset : kv::kitPresets())
        EXPECT_EQ(listsId(preset, "roomMix"), std::string(preset.name) == "808") << preset.name;
}

TEST(Presets, SnapshotHoldsTheListedValuesAndTheDefaultsElsewhere)
{
    // The factory kits, and a fixture with what none of them lists: the output
    // gain (dB in the list, a linear factor in the snapshot) and an id that
    // names no parameter.
    std::vector<kv::KitPreset> kits = kv::kitPresets();
    kits.push_back({ "Fixture", { { "snare_tune", -3.0f }, { "kick_nothing", 5.0f }, { "outGain", -6.0f } } });

    const auto& defs = kv::kitDefs();
    for (const auto& preset : kits)
    {
        SCOPED_TRACE(preset.name);
        // Expected values found by walking the catalogue slot by slot, each
        // looked up in the list by its host id.
        kv::KitParams expected = kv::KitParams::defaults();
        for (int k = 0; k < kv::kNumInsts; ++k)
            for (size_t s = 0; s < defs[static_cast<size_t>(k)].params.size(); ++s)
                if (const float* v = listedValue(preset, kv::paramId(k, static_cast<int>(s))))
                    expected.inst(k)[s] = *v;
        for (const auto& b : kv::busDefs())
            if (const float* v = listedValue(preset, b.id))
                expected[b.index] = b.index == kv::kOutLevel ? kv::decibelsToGain(*v) : *v;

        const kv::KitParams p = kv::presetParams(preset);
        for (int slot = 0; slot < kv::kNumKitSlots; ++slot)
            EXPECT_EQ(p[slot], expected[slot]) << "slot " << slot;
    }
}

} // namespace
