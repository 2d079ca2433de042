#pragma once
// A kit as a sampler instrument plays it: the formats, the options, the
// eleven sounds of the note map, the velocity layers, the sample files' names
// and how each sample is rendered. The writers of the three formats and the
// export that drives them (SamplerExport.h) all start from here.
// Threads: any; everything here is pure (renderSample renders on the calling
// thread and reads only its arguments).

#include "ExportFormat.h"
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
    // The samples' format, its rate resolved (not kHostRate). Each sampler
    // reads every one of them: libsndfile reads WAV, AIFF and FLAC for
    // Hydrogen and DrumGizmo, and SFZ players read all three. With mono, the
    // drums whose pan reads "C" get one-channel samples.
    ExportFormat format;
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

// The source among sources that note plays; nullptr for a note outside the map.
const Source* sourceForNote(const std::vector<Source>& sources, int note);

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

// "kick_v01_rr01.wav": layer and round robin counted from 1; the extension is
// the file type's (".aif", ".flac").
juce::String sampleFileName(const Source& source, int layer, int roundRobin, FileType type = FileType::wav);

// The channels of source's samples: 1 when the options ask for mono and the
// drum is centred in snapshot, otherwise 2.
int sampleChannels(const kv::KitParams& snapshot, const Source& source, const InstrumentOptions& options);

// The render of one sample: the snapshot with the tom tuned to the source's
// pitch at the layer's velocity; for two or more round robins, variation
// roundRobin of a round-robin set (Renders.h: the rule Export x8 uses); a
// single round robin is the single hit (no humanize, seed 1). Rendered at rate Hz.
kv::Rendered renderSample(const kv::KitParams& snapshot, const Source& source, const Layer& layer, int roundRobin,
                          int roundRobins, int rate = kDefaultRate);

} // namespace kvexport
