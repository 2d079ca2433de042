#pragma once
// The editor's Format menu: the export format (export/ExportFormat.h) as four
// groups of items, and what choosing an item makes of the format.
//
//   Sample rate    Host rate (<rate>), 44.1 kHz, 48 kHz, 88.2 kHz, 96 kHz
//   Sample format  16-bit (dithered), 24-bit, 32-bit float
//   File type      WAV, AIFF, FLAC
//   Channels       Stereo, Mono where centred
//
// FLAC holds integers only: its 32-bit float item is greyed out, and choosing
// FLAC while 32-bit float is chosen makes the format 24-bit.
// Threads: message thread (the menu); formatChoice is pure.

#include "export/ExportFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kvui
{

// Item ids: each group from its own base, the items in the order above.
constexpr int kFormatRateItem = 100;     // + 0 host, + 1 .. + 4 kExportRates
constexpr int kFormatBitsItem = 200;     // + 0 16-bit, + 1 24-bit, + 2 32-bit float
constexpr int kFormatFileItem = 300;     // + 0 WAV, + 1 AIFF, + 2 FLAC
constexpr int kFormatChannelsItem = 400; // + 0 stereo, + 1 mono

// The menu for current, its items ticked; hostRate names the host's rate.
juce::PopupMenu formatMenu(const kvexport::ExportFormat& current, double hostRate);

struct FormatChoice
{
    bool valid = false;           // itemId is an item of the menu
    kvexport::ExportFormat format; // current with the item chosen
    juce::String note;            // what else changed, for the status line ("" for nothing)
};

// What choosing itemId makes of current.
FormatChoice formatChoice(const kvexport::ExportFormat& current, int itemId);

} // namespace kvui
