#pragma once
// "korvane-cli play": bounces a Standard MIDI File through a headless
// KorvaneProcessor, block by block as a host plays it, into an audio file of
// the full mix, and optionally one file per instrument from a second render
// with the processor's instrument outputs enabled, as long as the mix. The
// render itself is in PlayRender.h.

#include "Sound.h"
#include "export/ExportFormat.h"

#include <string>
#include <vector>

namespace kvcli
{

struct PlayOptions
{
    std::string midiFile;
    Sound sound;                // kit, state file and changes, in that order
    std::string output;
    std::string stemsFolder;    // empty: no stems
    kvexport::ExportFormat format; // --rate, --bits, --audio, --mono; the type also from -o's name
    int blockSize = 512;
    double lengthSeconds = 0.0; // above 0: render exactly this long
    double tailSeconds = 10.0;  // otherwise: at most this long after the last note
    bool showProgress = false;  // draw the progress line (stderr a terminal, no --quiet)
};

// Reads the arguments that follow "play". Returns false with a one-line
// reason in error when they are unusable.
bool parsePlayOptions(const std::vector<std::string>& args, PlayOptions& out, std::string& error);

// Parses the arguments, renders and writes the files; returns the process
// exit code (see CliCommon.h) with a one-line reason in error. Needs a
// running message manager, as the processor's parameter tree does.
int runPlay(const std::vector<std::string>& args, std::string& error);

// The text of "korvane-cli play --help".
std::string playHelp();

} // namespace kvcli
