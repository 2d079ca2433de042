/*
 * Builds the three XML documents of the kit as text and writes them into the export folder; the
 * samples themselves are written elsewhere. drumGizmoKitXml lists each of kitSources() as an
 * instrument that points at instruments/<stem>.xml, drumGizmoInstrumentXml lists one sample per
 * velocity layer and round robin, and drumGizmoMidimapXml maps each mapped note to its source's
 * name. writeDrumGizmo writes every instrument file first, then midimap.xml, then drumkit.xml, and
 * stops at the first failure.
 */
#include "DrumGizmoWriter.h"

#include "SamplerText.h"
#include "model/NoteMap.h"
#include "render/ExportSettings.h"

namespace kvexport
{

namespace
{

// DrumGizmo's ramp when the closed hat cuts the open hat, in ms.
constexpr int kChokeMs = 30;

} // namespace

juce::String drumGizmoKitXml(const juce::String& title, int rate)
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit version=\"2.0\" samplerate=\"" << rate << "\">\n"
      << "  <metadata>\n"
      << "    <title>" << xmlEscape(title) << "</title>\n"
      << "    <description>Exported from Korvane</description>\n"
      << "  </metadata>\n"
      << "  <channels>\n"
      << "    <channel name=\"Left\"/>\n"
      << "    <channel name=\"Right\"/>\n"
      << "  </channels>\n"
      << "  <instruments>\n";
    for (const auto& s : kitSources())
    {
        x << "    <instrument name=\"" << xmlEscape(s.name) << "\" file=\"instruments/" << xmlEscape(s.stem) << ".xml\">\n"
          << "      <channelmap in=\"Left\" out=\"Left\" main=\"true\"/>\n"
          << "      <channelmap in=\"Right\" out=\"Right\" main=\"true\"/>\n";
        // Only the closed hat gets a chokes block. It names the open hat by kv::instLabel rather
        // than by a source's name, with kChokeMs as the ramp.
        if (s.inst == static_cast<int>(kv::Inst::chat))
            x << "      <chokes>\n"
              << "        <choke instrument=\"" << xmlEscape(kv::instLabel(static_cast<int>(kv::Inst::ohat)))
              << "\" choketime=\"" << kChokeMs << "\"/>\n"
              << "      </chokes>\n";
        x << "    </instrument>\n";
    }
    x << "  </instruments>\n</drumkit>\n";
    return x;
}

juce::String drumGizmoInstrumentXml(const Source& s, const InstrumentOptions& o, int channels)
{
    // A one-channel sample plays on both of the kit's channels.
    const int rightChannel = channels == 1 ? 1 : 2;
    // The layers are indexed by l below, so this must hold at least o.layers entries.
    const auto layers = velocityLayers(o.layers);
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<instrument version=\"2.0\" name=\"" << xmlEscape(s.name) << "\">\n"
      << "  <channels>\n"
      << "    <channel name=\"Left\" main=\"true\"/>\n"
      << "    <channel name=\"Right\" main=\"true\"/>\n"
      << "  </channels>\n"
      << "  <samples>\n";
    for (int l = 0; l < o.layers; ++l)
        for (int r = 0; r < o.roundRobins; ++r)
        {
            // DrumGizmo picks the sample whose power is nearest the note's
            // velocity over the instrument's range of powers (and one not just
            // played): the layer's velocity is its power.
            const juce::String file = "../samples/" + sampleFileName(s, l, r, o.format.type);
            // The sample name uses 1-based numbers: layer 0, round robin 2 of stem "kick" gives
            // "kick-1-3".
            x << "    <sample name=\"" << s.stem << "-" << l + 1 << "-" << r + 1 << "\" power=\""
              << number(layers[static_cast<size_t>(l)].velocity) << "\">\n"
              << "      <audiofile channel=\"Left\" file=\"" << xmlEscape(file) << "\" filechannel=\"1\"/>\n"
              << "      <audiofile channel=\"Right\" file=\"" << xmlEscape(file) << "\" filechannel=\"" << rightChannel
              << "\"/>\n"
              << "    </sample>\n";
        }
    x << "  </samples>\n</instrument>\n";
    return x;
}

juce::String drumGizmoMidimapXml()
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midimap>\n";
    // sourceForNote's result is dereferenced, so every note in kv::kMappedNotes must have a source
    // among kitSources().
    for (int note : kv::kMappedNotes)
        x << "  <map note=\"" << note << "\" instr=\"" << xmlEscape(sourceForNote(kitSources(), note)->name) << "\"/>\n";
    x << "</midimap>\n";
    return x;
}

bool writeDrumGizmo(const juce::File& folder, const juce::String& kit, const kv::KitParams& snapshot,
                    const InstrumentOptions& options, juce::File& main, juce::String& error)
{
    const auto sources = kitSources();
    // Each instrument file says whether its samples are mono, through sampleChannels, so the left
    // and right audiofile entries read the right file channel.
    for (const auto& s : sources)
        if (!writeText(folder.getChildFile("instruments").getChildFile(s.stem + ".xml"),
                       drumGizmoInstrumentXml(s, options, sampleChannels(snapshot, s, options)), error))
            return false;
    // main is set before the last two files are written, so it names drumkit.xml even when writing
    // fails.
    main = folder.getChildFile("drumkit.xml");
    // The && keeps the order: drumkit.xml is written only after the MIDI map succeeds, and error
    // holds the reason of the first failure.
    return writeText(folder.getChildFile("midimap.xml"), drumGizmoMidimapXml(), error)
           && writeText(main, drumGizmoKitXml("Korvane " + kit, options.format.rate), error);
}

} // namespace kvexport
