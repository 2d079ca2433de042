/*
 * Describes the kit as a sampler sees it: kitSources groups the mapped notes into sounds,
 * velocityLayers splits MIDI velocity into ranges, and sampleFileName names each sound's sample
 * for a layer and round robin. renderSample tunes the snapshot for a sound and renders it through
 * Renders.h, choosing the single hit or a variation. checkOptions rejects layer and round-robin
 * counts that a format cannot take.
 */
#include "SamplerKit.h"

#include "Renders.h"
#include "model/NoteMap.h"
#include "render/ExportSettings.h"

#include <algorithm>

namespace kvexport
{

namespace
{

// Pads to two digits: 3 becomes "03", while 16, the most layers or round robins allowed, stays
// "16".
juce::String twoDigits(int n)
{
    return juce::String(n).paddedLeft('0', 2);
}

// The snapshot as a note of this source plays it: the tom's tune carries the
// note's semitones, exactly as the kit adds them when a note strikes it.
kv::KitParams tunedFor(const kv::KitParams& snapshot, const Source& source)
{
    kv::KitParams p = snapshot;
    // An instrument's tune sits at inst * kSlotsPerInst + kTune in the flat parameter array; an
    // untuned source keeps the snapshot as it is.
    if (source.semitones != 0.0f)
        p[source.inst * kv::kSlotsPerInst + kv::kTune] += source.semitones;
    return p;
}

} // namespace

juce::String formatName(Format format)
{
    switch (format)
    {
        case Format::sfz: return "SFZ";
        case Format::hydrogen: return "Hydrogen";
        case Format::drumgizmo: return "DrumGizmo";
    }
    return {};
}

bool parseFormat(const juce::String& text, Format& format)
{
    for (Format f : { Format::sfz, Format::hydrogen, Format::drumgizmo })
        if (text.equalsIgnoreCase(formatName(f)))
        {
            format = f;
            return true;
        }
    return false;
}

juce::String checkOptions(Format format, const InstrumentOptions& o)
{
    // Checks run in order and the first failure is returned; Hydrogen with 4 layers and 8 round
    // robins passes both ranges but fails on 32 > 16.
    if (o.layers < 1 || o.layers > kMaxLayers)
        return "layers must be 1 .. " + juce::String(kMaxLayers);
    if (o.roundRobins < 1 || o.roundRobins > kMaxRoundRobins)
        return "round robins must be 1 .. " + juce::String(kMaxRoundRobins);
    if (format == Format::hydrogen && o.layers * o.roundRobins > kHydrogenMaxSamples)
        return "Hydrogen plays at most " + juce::String(kHydrogenMaxSamples)
               + " samples per instrument: layers x round robins is " + juce::String(o.layers * o.roundRobins);
    return checkFormat(o.format);
}

std::vector<Source> kitSources()
{
    std::vector<Source> sources;
    for (int note : kv::kMappedNotes)
    {
        const kv::NoteHit hit = kv::noteMap(note);
        // Notes that play the same instrument at the same pitch share one source, so each sample
        // is rendered once however many notes map to it.
        auto same = std::find_if(sources.begin(), sources.end(), [&](const Source& s) {
            return s.inst == hit.inst && s.semitones == hit.semitones;
        });
        if (same != sources.end())
        {
            same->notes.push_back(note);
            continue;
        }
        Source s;
        s.inst = hit.inst;
        s.semitones = hit.semitones;
        s.notes = { note };
        const bool tom = hit.inst == static_cast<int>(kv::Inst::tom);
        // Only toms carry a note in name and stem, since their pitches differ; it is the first
        // note reaching this sound, as in "Tom 41" and "tom41".
        s.name = juce::String(kv::instLabel(hit.inst)) + (tom ? " " + juce::String(note) : juce::String());
        s.stem = juce::String(kv::kitDefs()[static_cast<size_t>(hit.inst)].id) + (tom ? juce::String(note) : juce::String());
        sources.push_back(s);
    }
    return sources;
}

const Source* sourceForNote(const std::vector<Source>& sources, int note)
{
    // Linear search; the first source that lists the note wins.
    for (const auto& s : sources)
        if (std::find(s.notes.begin(), s.notes.end(), note) != s.notes.end())
            return &s;
    return nullptr;
}

std::vector<Layer> velocityLayers(int count)
{
    std::vector<Layer> layers;
    int low = 1;
    for (int j = 0; j < count; ++j)
    {
        Layer l;
        l.lowVelocity = low;
        // Integer division spreads the tops evenly: for 4 layers they are 31, 63, 95, 127 with
        // lows 1, 32, 64, 96, and the last top is always 127.
        l.highVelocity = (127 * (j + 1)) / count;
        // Rendered at the top of its range, so layer 0 of 4 plays at 31 / 127, about 0.244.
        l.velocity = static_cast<float>(l.highVelocity) / 127.0f;
        low = l.highVelocity + 1;
        layers.push_back(l);
    }
    return layers;
}

juce::String sampleFileName(const Source& source, int layer, int roundRobin, FileType type)
{
    // Layer 1 and round robin 2 of the source with stem tom41 give "tom41_v02_rr03" plus the
    // type's extension.
    return source.stem + "_v" + twoDigits(layer + 1) + "_rr" + twoDigits(roundRobin + 1) + extension(type);
}

int sampleChannels(const kv::KitParams& snapshot, const Source& source, const InstrumentOptions& options)
{
    return fileFormat(options.format, snapshot, source.inst).channels;
}

kv::Rendered renderSample(const kv::KitParams& snapshot, const Source& source, const Layer& layer, int roundRobin,
                          int roundRobins, int rate)
{
    const kv::KitParams p = tunedFor(snapshot, source);
    // A lone round robin is the plain single hit; with two or more, each takes a variation seeded
    // 2, 3, and so on.
    if (roundRobins <= 1)
        return renderSingle(p, source.inst, layer.velocity, rate);
    return renderVariation(p, source.inst, layer.velocity, roundRobin, rate);
}

} // namespace kvexport
