#pragma once
// The exports of the app's buttons, the command line and drag-out: a single
// hit, a folder of round-robin variations (Export x8), the kit's six sounds
// in a kit folder, and a drag-out file. Each renders from a snapshot of the
// sound and writes under an export root, into new names only: a single hit or
// a drag-out takes its file name, and the other exports a folder of their
// own, atomically (files/SafeWrite.h), so two exports of one kit in the same
// second, on two threads or in two programs, never share a name and never
// replace each other's files. Every file is written in the export format
// (ExportFormat.h; by default 48 kHz stereo 24-bit WAV), its hit rendered at
// the format's rate, and with normalize each file is scaled so that its own
// samples peak at -0.3 dBFS.
//
// An export that fails or is cancelled removes everything it wrote (and the
// folders it made above it while they are empty) and says why; nothing
// half-written is left. With a JobControl the export reports its progress
// ("Exporting Snare x8") and stops within about the time of one render (tens
// of milliseconds) once cancelled.
//
// Threads: any thread but the audio thread; the renders run on every core
// (jobs/Parallel.h). control may be cancelled from any thread.

#include "ExportFormat.h"
#include "jobs/JobQueue.h"
#include "model/Catalogue.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kvexport
{

struct ExportResult
{
    juce::File written;            // the file (single hit, drag-out) or folder (round robins, kit); empty on failure
    std::vector<juce::File> files; // every file written, in order
    juce::String error;            // why it failed; "the export was cancelled" when it was
    bool cancelled = false;
    bool ok() const { return error.isEmpty(); }
};

// Velocity of hit i of an Export x8 set: four steps from full velocity down
// to three quarters, then again.
float roundRobinVelocity(int i);

// format's rate must be resolved (not kHostRate); a format checkFormat
// refuses fails the export with its reason. The names below end in the
// format's extension (".wav" for WAV).

// inst 0..5. count <= 1: one file root / <kit> / "<Label> <stamp>.wav" (or
// its next free name "... (2).wav"); count >= 2: a new folder
// root / <kit> / "<Label> x<count> <stamp>" holding "<Label> 01.wav" ... the
// variations of a round-robin set (Renders.h, roundRobinVelocity), each
// normalised on its own. <kit> is kitFolderName(kitName).
ExportResult exportHit(const kv::KitParams& snapshot, const juce::String& kitName, int inst, int count,
                       const juce::File& root, bool normalize, const juce::String& stamp,
                       kvjobs::JobControl* control = nullptr, const ExportFormat& format = {});

// The six sounds in a new folder root / "<kit> Kit <stamp>": "1 Kick.wav" ...
// "6 Open Hat.wav", each a single hit normalised on its own.
ExportResult exportKit(const kv::KitParams& snapshot, const juce::String& kitName, const juce::File& root,
                       bool normalize, const juce::String& stamp, kvjobs::JobControl* control = nullptr,
                       const ExportFormat& format = {});

// The waveform view's drag-out: the single hit of inst as
// root / "Dragged" / "<Label> <stamp>.wav" (or its next free name).
ExportResult exportDragOut(const kv::KitParams& snapshot, int inst, const juce::File& root, bool normalize,
                           const juce::String& stamp, kvjobs::JobControl* control = nullptr,
                           const ExportFormat& format = {});

} // namespace kvexport
