#pragma once
// A batch of sounds for one instrument, written as generate and variations
// write them: a new folder of the run's own under --out, and in it for sound
// i "<Label> <i>.wav" ("Kick 01.wav" ...), the single hit as the app exports
// it in the batch's format (".aif" or ".flac" for those types), and
// "<Label> <i>.korvane", the whole state, which restores to exactly that
// sound. The folder's path is printed first, then each file's. A run
// that fails or is interrupted takes away what it made (RunFiles.h).

#include "Args.h"
#include "export/ExportFormat.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

class KorvaneProcessor;

namespace kvcli
{

struct SoundBatch
{
    int inst = 0;
    int count = 1;
    juce::String folderName;               // the run's folder under --out ("Kick 20261213-101500")
    std::string what;                      // the progress line's words ("generating Kick")
    std::function<void(int)> setSound;     // makes sound i (0-based) the processor's sound
    kvexport::ExportFormat format;         // the files' format (--rate, --bits, --audio, --mono)
};

// Writes the batch with the processor (SOUND already applied); --out and
// --quiet are read from a. Returns the exit code, with the reason in error.
int writeSoundBatch(const ParsedArgs& a, KorvaneProcessor& processor, const SoundBatch& batch, std::string& error);

} // namespace kvcli
