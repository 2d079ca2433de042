/*
 * Builds Hydrogen's drumkit.xml as text, writes it into the drumkit folder, then packs that folder
 * into an .h2drumkit archive beside it. hydrogenDrumkitXml walks notes 36..50 and then 35, and
 * hydrogenInstrument writes one instrument per note with fixed settings, handing the source's
 * samples to hydrogenLayers. Every velocity layer becomes roundRobins Hydrogen layers with one
 * shared velocity range, so Hydrogen's ROUND_ROBIN selection cycles among them. The file names are
 * bare names because the samples sit in the same folder as drumkit.xml.
 */
#include "HydrogenWriter.h"

#include "SamplerText.h"

namespace kvexport
{

namespace
{

// The hats' round robins and layers as Hydrogen layers.
void hydrogenLayers(juce::String& x, const Source& s, const InstrumentOptions& o)
{
    // Layer l of velocityLayers answers MIDI velocities up to layers[l].highVelocity; only those
    // tops are read here.
    const auto layers = velocityLayers(o.layers);
    x << "   <instrumentComponent>\n"
         "    <component_id>0</component_id>\n"
         "    <gain>1</gain>\n";
    for (int l = 0; l < o.layers; ++l)
    {
        // Hydrogen's velocities run continuously over 0..1: each layer starts
        // half a MIDI step above the one below, so no velocity falls between.
        const double lo = l == 0 ? 0.0 : (layers[static_cast<size_t>(l - 1)].highVelocity + 0.5) / 127.0;
        const double hi = l == o.layers - 1 ? 1.0 : (layers[static_cast<size_t>(l)].highVelocity + 0.5) / 127.0;
        // Each round robin repeats its layer's range, so all of a layer's variations answer the
        // same velocities.
        for (int r = 0; r < o.roundRobins; ++r)
        {
            x << "    <layer>\n"
              << "     <filename>" << xmlEscape(sampleFileName(s, l, r, o.format.type)) << "</filename>\n"
              << "     <min>" << number(lo) << "</min>\n"
              << "     <max>" << number(hi) << "</max>\n"
              << "     <gain>1</gain>\n"
              << "     <pitch>0</pitch>\n"
              << "    </layer>\n";
        }
    }
    x << "   </instrumentComponent>\n";
}

void hydrogenInstrument(juce::String& x, int id, int note, const juce::String& name, const Source* s,
                        const InstrumentOptions& o)
{
    // Only the hats get kHatGroup as mute group; every other instrument, the empty one included,
    // gets -1. ROUND_ROBIN is chosen only with several variations per layer; otherwise Hydrogen
    // picks by velocity alone.
    x << "  <instrument>\n"
      << "   <id>" << id << "</id>\n"
      << "   <name>" << xmlEscape(name) << "</name>\n"
      << "   <volume>1</volume>\n"
         "   <isMuted>false</isMuted>\n"
         "   <isSoloed>false</isSoloed>\n"
         "   <pan>0</pan>\n"
         "   <pitchOffset>0</pitchOffset>\n"
         "   <randomPitchFactor>0</randomPitchFactor>\n"
         "   <gain>1</gain>\n"
         // The layers carry the dynamics; Hydrogen need not scale them again.
         "   <applyVelocity>false</applyVelocity>\n"
         "   <filterActive>false</filterActive>\n"
         "   <filterCutoff>1</filterCutoff>\n"
         "   <filterResonance>0</filterResonance>\n"
         "   <Attack>0</Attack>\n"
         "   <Decay>0</Decay>\n"
         "   <Sustain>1</Sustain>\n"
         "   <Release>1000</Release>\n"
      << "   <muteGroup>" << (s != nullptr && isHat(s->inst) ? kHatGroup : -1) << "</muteGroup>\n"
      << "   <midiOutChannel>-1</midiOutChannel>\n"
      << "   <midiOutNote>" << note << "</midiOutNote>\n"
      << "   <isStopNote>false</isStopNote>\n"
      << "   <sampleSelectionAlgo>" << (o.roundRobins > 1 ? "ROUND_ROBIN" : "VELOCITY") << "</sampleSelectionAlgo>\n"
      << "   <isHihat>-1</isHihat>\n"
         "   <lower_cc>0</lower_cc>\n"
         "   <higher_cc>127</higher_cc>\n"
         "   <FX1Level>0</FX1Level>\n"
         "   <FX2Level>0</FX2Level>\n"
         "   <FX3Level>0</FX3Level>\n"
         "   <FX4Level>0</FX4Level>\n";
    // A note with no source still gets an instrument so that each id stays note - 36; its
    // component holds no layers.
    if (s != nullptr)
        hydrogenLayers(x, *s, o);
    else
        x << "   <instrumentComponent>\n"
             "    <component_id>0</component_id>\n"
             "    <gain>1</gain>\n"
             "   </instrumentComponent>\n";
    x << "  </instrument>\n";
}

} // namespace

juce::String hydrogenDrumkitName(const juce::String& kit)
{
    return "Korvane " + kit;
}

juce::String hydrogenDrumkitXml(const juce::String& drumkitName, const InstrumentOptions& o)
{
    const auto sources = kitSources();
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<drumkit_info xmlns=\"http://www.hydrogen-music.org/drumkit\">\n"
      << " <name>" << xmlEscape(drumkitName) << "</name>\n"
      << " <author>Korvane</author>\n"
      << " <info>Exported from Korvane: " << o.layers << " velocity layers, " << o.roundRobins
      << " round robins per layer.</info>\n"
         " <license>undefined license</license>\n"
         " <image></image>\n"
         " <imageLicense>undefined license</imageLicense>\n"
         " <componentList>\n"
         "  <drumkitComponent>\n"
         "   <id>0</id>\n"
         "   <name>Main</name>\n"
         "   <volume>1</volume>\n"
         "  </drumkitComponent>\n"
         " </componentList>\n"
         " <instrumentList>\n";
    // Hydrogen plays MIDI note n on its instrument n - 36, so the notes 36..50
    // come first in note order; note 49, which the kit leaves silent, holds an
    // empty instrument, and note 35 (the second kick note) comes last.
    int id = 0;
    // Ids run 0..14 for notes 36..50, so id equals note - 36.
    for (int note = 36; note <= 50; ++note, ++id)
    {
        const Source* s = sourceForNote(sources, note);
        // Only a note outside the map has no source, and the name given to it assumes that note is
        // 49.
        hydrogenInstrument(x, id, note, s != nullptr ? s->name + " " + juce::String(note) : juce::String("Empty 49"), s, o);
    }
    // Note 35 takes id 15, the value the loop leaves in id; kick is dereferenced, so kitSources
    // must cover note 35.
    const Source* kick = sourceForNote(sources, 35);
    hydrogenInstrument(x, id, 35, kick->name + " 35", kick, o);
    x << " </instrumentList>\n</drumkit_info>\n";
    return x;
}

bool writeHydrogen(const juce::File& drumkit, const InstrumentOptions& options, juce::File& main, juce::String& error,
                   const PackProgress& progress)
{
    // main is set before anything is written, so the caller learns the archive's path even when a
    // step fails.
    main = drumkit.getSiblingFile(drumkit.getFileName() + ".h2drumkit");
    // drumkit.xml must be in the folder before the folder is packed; the && skips the archive when
    // the text cannot be written.
    return writeText(drumkit.getChildFile("drumkit.xml"), hydrogenDrumkitXml(drumkit.getFileName(), options), error)
           && writeTarGz(drumkit, main, error, progress);
}

} // namespace kvexport
