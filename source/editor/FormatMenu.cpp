/*
 * Builds the Format popup from an export format, and maps a chosen item id back to a new format.
 * Each id is a group base plus an index. formatChoice recovers both by whole hundreds, the inverse
 * of formatMenu's numbering, so both functions rely on the same order of kExportRates, kBits and
 * kTypes.
 */
#include "FormatMenu.h"

#include <iterator>

namespace kvui
{

namespace
{

constexpr int kRateCount = static_cast<int>(std::size(kvexport::kExportRates));
constexpr int kBits[] = { 16, 24, 32 };
constexpr kvexport::FileType kTypes[] = { kvexport::FileType::wav, kvexport::FileType::aiff, kvexport::FileType::flac };

} // namespace

juce::PopupMenu formatMenu(const kvexport::ExportFormat& current, double hostRate)
{
    juce::PopupMenu menu;
    menu.addSectionHeader("Sample rate");
    // Resolves the host-rate setting against hostRate, so the item names the actual rate.
    const int host = kvexport::resolved({ kvexport::kHostRate }, hostRate).rate;
    menu.addItem(kFormatRateItem, "Host rate (" + kvexport::rateText(host) + ")", true, current.rate == kvexport::kHostRate);
    for (int i = 0; i < kRateCount; ++i)
        menu.addItem(kFormatRateItem + 1 + i, kvexport::rateText(kvexport::kExportRates[i]), true,
                     current.rate == kvexport::kExportRates[i]);

    menu.addSectionHeader("Sample format");
    const bool flac = current.type == kvexport::FileType::flac;
    menu.addItem(kFormatBitsItem + 0, "16-bit (dithered)", true, current.bits == 16);
    menu.addItem(kFormatBitsItem + 1, "24-bit", true, current.bits == 24);
    // With FLAC chosen, the 32-bit item stays in the menu but is disabled.
    menu.addItem(kFormatBitsItem + 2, flac ? "32-bit float (not in FLAC)" : "32-bit float", !flac, current.bits == 32);

    menu.addSectionHeader("File type");
    for (int i = 0; i < static_cast<int>(std::size(kTypes)); ++i)
        menu.addItem(kFormatFileItem + i, kvexport::typeName(kTypes[i]), true, current.type == kTypes[i]);

    menu.addSectionHeader("Channels");
    menu.addItem(kFormatChannelsItem + 0, "Stereo", true, !current.mono);
    menu.addItem(kFormatChannelsItem + 1, "Mono where centred", true, current.mono);
    return menu;
}

FormatChoice formatChoice(const kvexport::ExportFormat& current, int itemId)
{
    FormatChoice c;
    c.format = current;
    // For example, 302 gives group 300 and index 2, which is FLAC. In the rate group, index 0 is
    // the host rate and 1..kRateCount are kExportRates, hence the <= bound.
    const int group = itemId / 100 * 100;
    const int i = itemId - group;
    if (group == kFormatRateItem && i >= 0 && i <= kRateCount)
        c.format.rate = i == 0 ? kvexport::kHostRate : kvexport::kExportRates[i - 1];
    else if (group == kFormatBitsItem && i >= 0 && i < static_cast<int>(std::size(kBits)))
        c.format.bits = kBits[i];
    else if (group == kFormatFileItem && i >= 0 && i < static_cast<int>(std::size(kTypes)))
        c.format.type = kTypes[i];
    else if (group == kFormatChannelsItem && (i == 0 || i == 1))
        c.format.mono = i == 1;
    else
        return {};
    c.valid = true;
    // Any choice that ends with FLAC at 32 bits, such as picking FLAC while 32-bit float is set,
    // drops to 24-bit and says so in the note.
    if (c.format.type == kvexport::FileType::flac && c.format.bits == 32)
    {
        c.format.bits = 24;
        c.note = "FLAC holds integers: 24-bit";
    }
    return c;
}

} // namespace kvui
