/*
 * Holds the factory kit table and turns a kit into plain host values or into the engine snapshot.
 * buildPresets fills the table, kitPresets hands out the one shared copy, and presetHostValues
 * lays a kit's sparse pairs over the catalogue defaults. presetParams starts from those host
 * values and only converts the output level from dB to the linear factor the snapshot holds. A
 * kit's program number is its index in the table, so reordering the entries below changes which
 * kit a program number selects.
 */
#include "Presets.h"

namespace kv
{

namespace
{

// Nine kits in table order, with "Default" first and holding no pairs, so it plays the catalogue
// defaults unchanged with the output at 0 dB. Each kit lists only the values it changes.
// presetHostValues ignores an id that has no slot, and if an id appeared twice in one kit the
// later pair would win.
std::vector<KitPreset> buildPresets()
{
    return {
        { "Default", {} },
        { "808", {
            { "kick_blend", 0.0f }, { "kick_decay", 1.6f }, { "kick_pitchAmt", 16.0f },
            { "kick_pitchDecay", 0.06f }, { "kick_click", 0.08f }, { "kick_shape", 0.0f },
            { "kick_sub", 0.25f }, { "kick_punch", 0.1f }, { "kick_tune", -2.0f },
            { "snare_blend", 0.0f }, { "snare_body", 0.75f }, { "snare_snappy", 0.55f },
            { "snare_noiseDecay", 0.18f }, { "snare_noiseColor", 0.45f }, { "snare_pitchDrop", 3.0f },
            { "snare_stick", 0.15f }, { "clap_blend", 0.1f }, { "clap_bursts", 4.0f },
            { "clap_spread", 11.0f }, { "clap_decay", 0.4f }, { "tom_blend", 0.0f },
            { "tom_decay", 0.9f }, { "tom_pitchAmt", 4.0f }, { "tom_noise", 0.05f },
            { "chat_blend", 0.0f }, { "chat_metal", 1.0f }, { "chat_tone", 0.45f },
            { "chat_ring", 0.6f }, { "ohat_blend", 0.0f }, { "ohat_metal", 1.0f },
            { "ohat_tone", 0.45f }, { "ohat_ring", 0.6f }, { "ohat_decay", 0.7f },
            { "tape", 0.2f }, { "glue", 0.2f }, { "roomMix", 0.5f },
            { "humanize", 0.05f },
        } },
        { "909", {
            { "kick_blend", 0.0f }, { "kick_decay", 0.45f }, { "kick_pitchAmt", 36.0f },
            { "kick_pitchDecay", 0.03f }, { "kick_click", 0.7f }, { "kick_shape", 0.35f },
            { "kick_punch", 0.6f }, { "kick_drive", 0.3f }, { "kick_sub", 0.1f },
            { "snare_blend", 0.0f }, { "snare_body", 0.5f }, { "snare_snappy", 0.85f },
            { "snare_noiseDecay", 0.28f }, { "snare_noiseColor", 0.7f }, { "snare_tune", 2.0f },
            { "snare_pitchDrop", 8.0f }, { "clap_blend", 0.1f }, { "clap_bursts", 3.0f },
            { "clap_spread", 8.0f }, { "clap_decay", 0.45f }, { "chat_blend", 0.0f },
            { "chat_metal", 0.35f }, { "chat_tone", 0.65f }, { "ohat_blend", 0.0f },
            { "ohat_metal", 0.35f }, { "ohat_tone", 0.65f }, { "ohat_decay", 0.6f },
            { "glue", 0.4f }, { "humanize", 0.05f },
        } },
        { "Studio Acoustic", {
            { "kick_blend", 1.0f }, { "kick_hardness", 0.6f }, { "kick_muffle", 0.7f },
            { "kick_decay", 0.5f }, { "kick_room", 0.08f }, { "snare_blend", 1.0f },
            { "snare_wires", 0.75f }, { "snare_ring", 0.35f }, { "snare_stick", 0.6f },
            { "snare_decay", 0.3f }, { "snare_room", 0.25f }, { "clap_blend", 0.9f },
            { "clap_hands", 0.7f }, { "clap_room", 0.3f }, { "tom_blend", 1.0f },
            { "tom_ring", 0.6f }, { "tom_muffle", 0.2f }, { "tom_room", 0.25f },
            { "chat_blend", 1.0f }, { "chat_sizzle", 0.45f }, { "chat_ring", 0.6f },
            { "chat_stick", 0.6f }, { "chat_room", 0.1f }, { "ohat_blend", 1.0f },
            { "ohat_sizzle", 0.5f }, { "ohat_ring", 0.6f }, { "ohat_room", 0.12f },
            { "roomSize", 0.5f }, { "roomDecay", 0.45f }, { "humanize", 0.35f },
            { "tape", 0.15f },
        } },
        { "Jazz Room", {
            { "kick_blend", 1.0f }, { "kick_tune", 5.0f }, { "kick_decay", 0.9f },
            { "kick_muffle", 0.15f }, { "kick_hardness", 0.3f }, { "kick_room", 0.25f },
            { "snare_blend", 1.0f }, { "snare_tune", 3.0f }, { "snare_wires", 0.5f },
            { "snare_ring", 0.75f }, { "snare_decay", 0.6f }, { "snare_stick", 0.3f },
            { "snare_room", 0.35f }, { "tom_blend", 1.0f }, { "tom_ring", 0.8f },
            { "tom_muffle", 0.05f }, { "tom_room", 0.35f }, { "chat_blend", 1.0f },
            { "chat_sizzle", 0.7f }, { "chat_ring", 0.8f }, { "chat_room", 0.25f },
            { "ohat_blend", 1.0f }, { "ohat_sizzle", 0.75f }, { "ohat_ring", 0.85f },
            { "ohat_decay", 2.5f }, { "ohat_room", 0.3f }, { "roomSize", 0.7f },
            { "roomDecay", 0.6f }, { "humanize", 0.5f }, { "glue", 0.1f },
        } },
        { "Lo-Fi Tape", {
            { "kick_blend", 0.5f }, { "kick_color", -0.4f }, { "kick_drive", 0.45f },
            { "snare_blend", 0.5f }, { "snare_color", -0.35f }, { "snare_crush", 0.35f },
            { "snare_drive", 0.4f }, { "clap_crush", 0.3f }, { "clap_color", -0.3f },
            { "chat_crush", 0.4f }, { "chat_color", -0.3f }, { "ohat_crush", 0.4f },
            { "ohat_color", -0.3f }, { "tape", 0.8f }, { "glue", 0.45f },
            { "humanize", 0.4f },
        } },
        { "Techno Warehouse", {
            { "kick_blend", 0.15f }, { "kick_decay", 1.0f }, { "kick_pitchAmt", 24.0f },
            { "kick_drive", 0.6f }, { "kick_shape", 0.5f }, { "kick_punch", 0.7f },
            { "kick_color", -0.2f }, { "kick_room", 0.1f }, { "clap_bursts", 5.0f },
            { "clap_spread", 13.0f }, { "clap_decay", 0.8f }, { "clap_room", 0.5f },
            { "snare_room", 0.4f }, { "chat_metal", 0.5f }, { "chat_tone", 0.7f },
            { "chat_decay", 0.04f }, { "ohat_metal", 0.5f }, { "ohat_tone", 0.7f },
            { "roomSize", 0.8f }, { "roomDecay", 0.7f }, { "glue", 0.6f },
        } },
        { "Trap", {
            { "kick_blend", 0.0f }, { "kick_decay", 2.5f }, { "kick_pitchAmt", 12.0f },
            { "kick_pitchDecay", 0.15f }, { "kick_sub", 0.9f }, { "kick_shape", 0.2f },
            { "kick_click", 0.5f }, { "kick_tune", -1.0f }, { "snare_tune", 4.0f },
            { "snare_blend", 0.1f }, { "snare_snappy", 0.9f }, { "snare_noiseDecay", 0.15f },
            { "snare_body", 0.3f }, { "clap_bursts", 3.0f }, { "clap_spread", 6.0f },
            { "clap_decay", 0.3f }, { "clap_tone", 0.7f }, { "chat_decay", 0.035f },
            { "chat_tone", 0.8f }, { "chat_metal", 0.3f }, { "glue", 0.35f },
            { "humanize", 0.1f },
        } },
        { "Industrial", {
            { "kick_shape", 1.0f }, { "kick_drive", 0.9f }, { "kick_color", 0.2f },
            { "kick_blend", 0.3f }, { "snare_blend", 0.6f }, { "snare_wires", 1.0f },
            { "snare_drive", 0.7f }, { "snare_crush", 0.3f }, { "clap_hands", 1.0f },
            { "clap_drive", 0.6f }, { "clap_bursts", 6.0f }, { "tom_drive", 0.7f },
            { "tom_blend", 0.7f }, { "tom_ring", 0.9f }, { "chat_spread", 1.0f },
            { "chat_metal", 0.8f }, { "chat_drive", 0.5f }, { "ohat_spread", 1.0f },
            { "ohat_metal", 0.8f }, { "ohat_drive", 0.5f }, { "tape", 0.6f },
            { "glue", 0.5f }, { "roomSize", 0.9f }, { "roomDecay", 0.5f },
        } },
    };
}

} // namespace

const std::vector<KitPreset>& kitPresets()
{
    // A function-local static, built by buildPresets on the first call only (the language
    // initialises it once even when threads call at the same moment) and never changed afterwards.
    // Every caller therefore shares one vector, and its name and id pointers are string literals
    // that live as long as the program.
    static const std::vector<KitPreset> presets = buildPresets();
    return presets;
}

std::array<float, kNumKitSlots> presetHostValues(const KitPreset& preset)
{
    // Starts from the engine defaults, which hold the output level as a linear gain rather than in
    // the dB the host uses.
    auto values = KitParams::defaults().v;
    // Without this reset the slot would keep the linear 1, and the host would read that as +1 dB
    // instead of 0 dB.
    values[kOutLevel] = 0.0f; // the host's 0 dB, which the snapshot holds as a gain of 1
    // Pairs are applied in list order and copied as listed, without snapping or clamping, so a
    // later pair for the same id overwrites an earlier one.
    for (const auto& [id, value] : preset.values)
    {
        const int slot = slotForId(id);
        // A negative result, for an id with no slot, is skipped, so no write ever lands outside
        // the array.
        if (slot >= 0)
            values[static_cast<size_t>(slot)] = value;
    }
    return values;
}

// Built on presetHostValues so that the program change, the command line and the engine all start
// from the same overlay.
KitParams presetParams(const KitPreset& preset)
{
    KitParams p;
    p.v = presetHostValues(preset);
    // The only conversion, done after the overlay. A kit that lists "outGain" as -6 dB ends up
    // near a factor of 0.5, and a kit that lists none keeps 0 dB, which becomes a factor of 1.
    p[kOutLevel] = decibelsToGain(p[kOutLevel]);
    return p;
}

} // namespace kv
