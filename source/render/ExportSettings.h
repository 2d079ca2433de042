#pragma once
// What every export shares: the default rate and the longest hit it renders,
// and the instrument labels its file names use. The app, the plug-in, drag-out and
// the command line all take them from here.
// Threads: any.

#include "../model/Catalogue.h"

namespace kv
{

// Exports are rendered and written at 48 kHz unless the export format
// (export/ExportFormat.h) names another rate.
constexpr float kExportRate = 48000.0f;
// An exported hit renders for at most 6 s (plus the render's last block).
constexpr float kExportSeconds = 6.0f;

// "Kick", "Snare", "Clap", "Tom", "Closed Hat", "Open Hat"; inst must be 0..5.
inline const char* instLabel(int inst)
{
    return kitDefs()[static_cast<size_t>(inst)].label;
}

} // namespace kv
