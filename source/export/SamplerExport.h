#pragma once
// A kit as a sampler instrument: every drum of the note map with velocity
// layers and round-robin variations, written as an SFZ instrument, a Hydrogen
// drumkit (folder and .h2drumkit archive) or a DrumGizmo kit.
// Threads: exportInstrument renders on every core (see jobs/Parallel.h) and may be
// called from any thread; the text functions are pure.

#include "model/Catalogue.h"
#include "render/RenderHit.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace kvexport
{

enum class Format
{
    sfz,
    hydrogen,
    drumgizmo
};

// "SFZ", "Hydrogen", "DrumGizmo": the word in the export's folder name.
juce::String formatName(Format format);
// "sfz", "hydrogen", "drumgizmo" (any case); false for anything else.
bool parseFormat(const juce::String& text, Format& format);

constexpr int kDefaultLayers = 4;
constexpr int kDefaultRoundRobins = 4;
constexpr int kMaxLayers = 16;
constexpr int kMaxRoundRobins = 16;
// Hydrogen keeps at most 16 layers per instrument, and a round robin is a
// layer of its own there: layers x round robins may not exceed this.
constexpr int kHydrogenMaxSamples = 16;

struct InstrumentOptions
{
    int layers = kDefaultLayers;           // 1 .. kMaxLayers
    int roundRobins = kDefaultRoundRobins; // 1 .. kMaxRoundRobins
    bool normalize = true;                 // one factor for the whole kit, loudest sample at -0.3 dBFS
};

// Why options cannot be written in format ("" when they can).
juce::String checkOptions(Format format, const InstrumentOptions& options);

// One sound of the kit: an instrument at one pitch, and the notes that play it.
struct Source
{
    int inst = 0;
    float semitones = 0.0f;
    std::vector<int> notes;  // ascending
    juce::String name;       // "Kick", "Tom 41", "Closed Hat"
    juce::String stem;       // "kick", "tom41", "chat": the start of its sample files
};

// The eleven sounds of the note map, ordered by their first note: kick,
// snare, clap, the six tom pitches, closed hat and open hat in note order.
std::vector<Source> kitSources();

// A velocity layer: the MIDI velocities it answers and the velocity it is
// rendered at (the top of its range, so velocity 127 plays a full hit).
struct Layer
{
    int lowVelocity = 1;
    int highVelocity = 127;
    float velocity = 1.0f;
};
// count layers spread evenly over MIDI velocities 1 .. 127, softest first.
std::vector<Layer> velocityLayers(int count);

// "kick_v01_rr01.wav": layer and round robin counted from 1.
juce::String sampleFileName(const Source& source, int layer, int roundRobin);

// The render of one sample: the snapshot with the tom tuned to the source's
// pitch, the layer's velocity, and for two or more round robins the
// variations of a round-robin export (humanize at least 0.25, seed r + 2);
// a single round robin is the plain single hit (no humanize, seed 1).
kv::Rendered renderSample(const kv::KitParams& snapshot, const Source& source, const Layer& layer, int roundRobin,
                          int roundRobins);

struct InstrumentResult
{
    juce::File folder;  // the export's new folder; empty on failure
    juce::File main;    // the .sfz, the .h2drumkit or DrumGizmo's drumkit.xml
    juce::String error; // why it failed
    bool ok() const { return error.isEmpty(); }
};

// Writes the kit into a new folder under parent, "<Kit> <Format> <stamp>"
// (made free, never replacing anything). On failure the new folder is
// removed again and error says why.
InstrumentResult exportInstrument(const kv::KitParams& snapshot, const juce::String& kitName, Format format,
                                  const InstrumentOptions& options, const juce::File& parent,
                                  const juce::String& stamp);

// The files' texts, for the writers above and for tests.
juce::String sfzText(const InstrumentOptions& options);
juce::String hydrogenDrumkitXml(const juce::String& drumkitName, const InstrumentOptions& options);
juce::String drumGizmoKitXml(const juce::String& title);
juce::String drumGizmoInstrumentXml(const Source& source, const InstrumentOptions& options);
juce::String drumGizmoMidimapXml();

// Packs folder (its name as the top entry) into a gzip-compressed tar archive.
bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error);

} // namespace kvexport
