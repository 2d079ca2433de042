/*
 * Writes the SFZ instrument: a header, a control section pointing at the samples folder, one-shot
 * global settings, then one group per mapped note with a region for every layer and round robin. A
 * sound played by several notes repeats its regions under each key. writeSfz saves the text as
 * "<kit>.sfz" and returns that path in main.
 */
#include "SfzWriter.h"

#include "SamplerText.h"

namespace kvexport
{

juce::String sfzText(const InstrumentOptions& o)
{
    const auto layers = velocityLayers(o.layers);
    juce::String x;
    x << "// Korvane kit: " << o.layers << " velocity layers, " << o.roundRobins << " round robins per layer.\n"
      << "// The closed hat (group " << kHatGroup << ") cuts the open hat.\n\n"
      << "<control>\ndefault_path=samples/\n\n"
      // One-shot drums: a note-off ends nothing; the samples carry the dynamics.
      << "<global>\nloop_mode=one_shot\namp_veltrack=0\n";
    for (const auto& s : kitSources())
    {
        for (int note : s.notes)
        {
            x << "\n// " << s.name << ", note " << note << "\n<group>\nkey=" << note << "\n";
            // The closed hat plays in group 1 and the open hat in group 2 with off_by=1, so a
            // closed hat stops a ringing open hat but not the reverse.
            if (s.inst == static_cast<int>(kv::Inst::chat))
                x << "group=" << kHatGroup << "\n";
            else if (s.inst == static_cast<int>(kv::Inst::ohat))
                x << "group=" << kHatGroup + 1 << "\noff_by=" << kHatGroup << "\n";
            for (int l = 0; l < o.layers; ++l)
            {
                const Layer& layer = layers[static_cast<size_t>(l)];
                for (int r = 0; r < o.roundRobins; ++r)
                {
                    // Each region answers its layer's velocity range, 32..63 for layer 1 of 4.
                    x << "<region> sample=" << sampleFileName(s, l, r, o.format.type) << " lovel=" << layer.lowVelocity
                      << " hivel=" << layer.highVelocity;
                    // seq_position counts from 1, so round robin r plays on strike r + 1 of each
                    // cycle of roundRobins; a single round robin needs no sequence.
                    if (o.roundRobins > 1)
                        x << " seq_length=" << o.roundRobins << " seq_position=" << r + 1;
                    x << "\n";
                }
            }
        }
    }
    return x;
}

bool writeSfz(const juce::File& folder, const juce::String& kit, const InstrumentOptions& options, juce::File& main,
              juce::String& error)
{
    // main is set before writing, so it names the file even when writing fails.
    main = folder.getChildFile(kit + ".sfz");
    return writeText(main, sfzText(options), error);
}

} // namespace kvexport
