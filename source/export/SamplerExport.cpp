#include "SamplerExport.h"

#include "ExportNames.h"
#include "jobs/Parallel.h"
#include "WavWriter.h"
#include "model/NoteMap.h"
#include "render/ExportSettings.h"
#include "render/RenderHit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace kvexport
{

namespace
{

// Round-robin variations vary by at least this much humanize, as Export x8's do.
constexpr float kMinRoundRobinHumanize = 0.25f;
// DrumGizmo's ramp when the closed hat cuts the open hat, in ms.
constexpr int kChokeMs = 30;
// The hats' choke group in SFZ and Hydrogen.
constexpr int kHatGroup = 1;

juce::String twoDigits(int n)
{
    return juce::String(n).paddedLeft('0', 2);
}

juce::String xmlEscape(const juce::String& s)
{
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;");
}

juce::String number(double v)
{
    juce::String s(v, 6);
    // "0.500000" -> "0.5", "1.000000" -> "1"
    if (s.containsChar('.'))
    {
        s = s.trimCharactersAtEnd("0");
        if (s.endsWithChar('.'))
            s = s.dropLastCharacters(1);
    }
    return s;
}

bool isHat(int inst)
{
    return inst == static_cast<int>(kv::Inst::chat) || inst == static_cast<int>(kv::Inst::ohat);
}

// The snapshot as a note of this source plays it: the tom's tune carries the
// note's semitones, exactly as the kit adds them when a note strikes it.
kv::KitParams tunedFor(const kv::KitParams& snapshot, const Source& source)
{
    kv::KitParams p = snapshot;
    if (source.semitones != 0.0f)
        p[source.inst * kv::kSlotsPerInst + kv::kTune] += source.semitones;
    return p;
}

struct SampleJob
{
    int source;
    int layer;
    int roundRobin;
};

std::vector<SampleJob> allSamples(const std::vector<Source>& sources, const InstrumentOptions& o)
{
    std::vector<SampleJob> jobs;
    for (int s = 0; s < static_cast<int>(sources.size()); ++s)
        for (int l = 0; l < o.layers; ++l)
            for (int r = 0; r < o.roundRobins; ++r)
                jobs.push_back({ s, l, r });
    return jobs;
}

// Renders every sample into samplesFolder. Without normalising each is written
// as it finishes. With it, the kit's peak is known only at the end, so each
// render goes first into a 32-bit float scratch file (exact) and is then
// written scaled by the one factor. Either way at most one hit per thread is
// in memory.
bool renderSamples(const kv::KitParams& snapshot, const std::vector<Source>& sources, const InstrumentOptions& o,
                   const juce::File& samplesFolder, juce::String& error)
{
    const std::vector<Layer> layers = velocityLayers(o.layers);
    const std::vector<SampleJob> jobs = allSamples(sources, o);
    std::mutex errorLock;
    auto note = [&](const juce::String& why) {
        const std::lock_guard<std::mutex> lock(errorLock);
        if (error.isEmpty())
            error = why;
    };
    auto fileOf = [&](const SampleJob& j) {
        return samplesFolder.getChildFile(sampleFileName(sources[static_cast<size_t>(j.source)], j.layer, j.roundRobin));
    };
    auto render = [&](const SampleJob& j) {
        return renderSample(snapshot, sources[static_cast<size_t>(j.source)], layers[static_cast<size_t>(j.layer)],
                            j.roundRobin, o.roundRobins);
    };
    if (!samplesFolder.createDirectory().wasOk() || !samplesFolder.isDirectory())
    {
        error = "cannot create the folder " + samplesFolder.getFullPathName();
        return false;
    }

    if (!o.normalize)
    {
        return kvjobs::runJobs(static_cast<int>(jobs.size()), [&](int i) {
            juce::String why;
            const SampleJob& j = jobs[static_cast<size_t>(i)];
            if (writeWav(fileOf(j), render(j), {}, 1.0f, &why))
                return true;
            note(why);
            return false;
        });
    }

    const juce::File scratch = samplesFolder.getChildFile(".korvane-scratch");
    auto scratchOf = [&](int i) { return scratch.getChildFile(juce::String(i) + ".wav"); };
    std::vector<float> peaks(jobs.size(), 0.0f);
    const WavFormat floatFormat { static_cast<double>(kv::kExportRate), 32 };
    bool ok = kvjobs::runJobs(static_cast<int>(jobs.size()), [&](int i) {
        const kv::Rendered hit = render(jobs[static_cast<size_t>(i)]);
        peaks[static_cast<size_t>(i)] = peakOf(hit);
        juce::String why;
        if (writeWav(scratchOf(i), hit, floatFormat, 1.0f, &why))
            return true;
        note(why);
        return false;
    });
    if (ok)
    {
        const float gain = normaliseGain(*std::max_element(peaks.begin(), peaks.end()));
        ok = kvjobs::runJobs(static_cast<int>(jobs.size()), [&](int i) {
            kv::Rendered hit;
            juce::String why;
            if (!readWav(scratchOf(i), hit))
                why = "cannot read back " + scratchOf(i).getFullPathName();
            else if (writeWav(fileOf(jobs[static_cast<size_t>(i)]), hit, {}, gain, &why))
                return true;
            note(why);
            return false;
        });
    }
    scratch.deleteRecursively();
    return ok;
}

bool writeText(const juce::File& file, const juce::String& text, juce::String& error)
{
    // Whole or absent, like the samples: a hidden temporary sibling renamed into place.
    file.getParentDirectory().createDirectory();
    juce::TemporaryFile temp(file, juce::TemporaryFile::useHiddenFile);
    if (temp.getFile().replaceWithText(text, false, false, "\n") && temp.overwriteTargetFileWithTemporary())
        return true;
    error = "cannot write " + file.getFullPathName();
    return false;
}

// The hats' round robins and layers as Hydrogen layers.
void hydrogenLayers(juce::String& x, const Source& s, const InstrumentOptions& o)
{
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
        for (int r = 0; r < o.roundRobins; ++r)
        {
            x << "    <layer>\n"
              << "     <filename>" << xmlEscape(sampleFileName(s, l, r)) << "</filename>\n"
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
    if (s != nullptr)
        hydrogenLayers(x, *s, o);
    else
        x << "   <instrumentComponent>\n"
             "    <component_id>0</component_id>\n"
             "    <gain>1</gain>\n"
             "   </instrumentComponent>\n";
    x << "  </instrument>\n";
}

const Source* sourceForNote(const std::vector<Source>& sources, int note)
{
    for (const auto& s : sources)
        if (std::find(s.notes.begin(), s.notes.end(), note) != s.notes.end())
            return &s;
    return nullptr;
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
    if (o.layers < 1 || o.layers > kMaxLayers)
        return "layers must be 1 .. " + juce::String(kMaxLayers);
    if (o.roundRobins < 1 || o.roundRobins > kMaxRoundRobins)
        return "round robins must be 1 .. " + juce::String(kMaxRoundRobins);
    if (format == Format::hydrogen && o.layers * o.roundRobins > kHydrogenMaxSamples)
        return "Hydrogen plays at most " + juce::String(kHydrogenMaxSamples)
               + " samples per instrument: layers x round robins is " + juce::String(o.layers * o.roundRobins);
    return {};
}

std::vector<Source> kitSources()
{
    std::vector<Source> sources;
    for (int note : kv::kMappedNotes)
    {
        const kv::NoteHit hit = kv::noteMap(note);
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
        s.name = juce::String(kv::instLabel(hit.inst)) + (tom ? " " + juce::String(note) : juce::String());
        s.stem = juce::String(kv::kitDefs()[static_cast<size_t>(hit.inst)].id) + (tom ? juce::String(note) : juce::String());
        sources.push_back(s);
    }
    return sources;
}

std::vector<Layer> velocityLayers(int count)
{
    std::vector<Layer> layers;
    int low = 1;
    for (int j = 0; j < count; ++j)
    {
        Layer l;
        l.lowVelocity = low;
        l.highVelocity = (127 * (j + 1)) / count;
        l.velocity = static_cast<float>(l.highVelocity) / 127.0f;
        low = l.highVelocity + 1;
        layers.push_back(l);
    }
    return layers;
}

juce::String sampleFileName(const Source& source, int layer, int roundRobin)
{
    return source.stem + "_v" + twoDigits(layer + 1) + "_rr" + twoDigits(roundRobin + 1) + ".wav";
}

kv::Rendered renderSample(const kv::KitParams& snapshot, const Source& source, const Layer& layer, int roundRobin,
                          int roundRobins)
{
    kv::KitParams p = tunedFor(snapshot, source);
    const auto inst = static_cast<kv::Inst>(source.inst);
    if (roundRobins <= 1)
        return kv::renderHit(p, inst, kv::kExportRate, layer.velocity, kv::kExportSeconds, false, 1);
    p[kv::kHumanize] = std::max(p[kv::kHumanize], kMinRoundRobinHumanize);
    return kv::renderHit(p, inst, kv::kExportRate, layer.velocity, kv::kExportSeconds, true,
                         static_cast<unsigned>(roundRobin + 2));
}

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
            if (s.inst == static_cast<int>(kv::Inst::chat))
                x << "group=" << kHatGroup << "\n";
            else if (s.inst == static_cast<int>(kv::Inst::ohat))
                x << "group=" << kHatGroup + 1 << "\noff_by=" << kHatGroup << "\n";
            for (int l = 0; l < o.layers; ++l)
            {
                const Layer& layer = layers[static_cast<size_t>(l)];
                for (int r = 0; r < o.roundRobins; ++r)
                {
                    x << "<region> sample=" << sampleFileName(s, l, r) << " lovel=" << layer.lowVelocity
                      << " hivel=" << layer.highVelocity;
                    if (o.roundRobins > 1)
                        x << " seq_length=" << o.roundRobins << " seq_position=" << r + 1;
                    x << "\n";
                }
            }
        }
    }
    return x;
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
    for (int note = 36; note <= 50; ++note, ++id)
    {
        const Source* s = sourceForNote(sources, note);
        hydrogenInstrument(x, id, note, s != nullptr ? s->name + " " + juce::String(note) : juce::String("Empty 49"), s, o);
    }
    const Source* kick = sourceForNote(sources, 35);
    hydrogenInstrument(x, id, 35, kick->name + " 35", kick, o);
    x << " </instrumentList>\n</drumkit_info>\n";
    return x;
}

juce::String drumGizmoKitXml(const juce::String& title)
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<drumkit version=\"2.0\" samplerate=\"" << static_cast<int>(kv::kExportRate) << "\">\n"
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

juce::String drumGizmoInstrumentXml(const Source& s, const InstrumentOptions& o)
{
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
            const juce::String file = "../samples/" + sampleFileName(s, l, r);
            x << "    <sample name=\"" << s.stem << "-" << l + 1 << "-" << r + 1 << "\" power=\""
              << number(layers[static_cast<size_t>(l)].velocity) << "\">\n"
              << "      <audiofile channel=\"Left\" file=\"" << xmlEscape(file) << "\" filechannel=\"1\"/>\n"
              << "      <audiofile channel=\"Right\" file=\"" << xmlEscape(file) << "\" filechannel=\"2\"/>\n"
              << "    </sample>\n";
        }
    x << "  </samples>\n</instrument>\n";
    return x;
}

juce::String drumGizmoMidimapXml()
{
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<midimap>\n";
    for (int note : kv::kMappedNotes)
        x << "  <map note=\"" << note << "\" instr=\"" << xmlEscape(sourceForNote(kitSources(), note)->name) << "\"/>\n";
    x << "</midimap>\n";
    return x;
}

namespace
{

// One ustar header block for name (relative, "/"-separated).
bool tarHeader(juce::OutputStream& out, const juce::String& name, juce::int64 size, bool folder)
{
    char h[512];
    std::memset(h, 0, sizeof h);
    const std::string full = name.toStdString() + (folder ? "/" : "");
    std::string prefix, base = full;
    if (base.size() > 100)
    {
        // Split at a "/" so the last part fits the name field.
        const auto cut = base.rfind('/', base.size() - (folder ? 2 : 1));
        if (cut == std::string::npos || cut > 155 || base.size() - cut - 1 > 100)
            return false;
        prefix = base.substr(0, cut);
        base = base.substr(cut + 1);
    }
    std::memcpy(h, base.data(), base.size());
    std::snprintf(h + 100, 8, "%07o", folder ? 0755 : 0644);
    std::snprintf(h + 108, 8, "%07o", 0);
    std::snprintf(h + 116, 8, "%07o", 0);
    std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(folder ? 0 : size));
    std::snprintf(h + 136, 12, "%011llo", static_cast<unsigned long long>(juce::Time::currentTimeMillis() / 1000));
    std::memset(h + 148, ' ', 8);
    h[156] = folder ? '5' : '0';
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    unsigned sum = 0;
    for (unsigned char c : h)
        sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);
    h[155] = ' ';
    return out.write(h, sizeof h);
}

bool tarEntry(juce::OutputStream& out, const juce::File& item, const juce::String& name)
{
    if (item.isDirectory())
    {
        if (!tarHeader(out, name, 0, true))
            return false;
        auto children = item.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
        children.sort();
        for (const auto& c : children)
            if (!tarEntry(out, c, name + "/" + c.getFileName()))
                return false;
        return true;
    }
    const juce::int64 size = item.getSize();
    if (!tarHeader(out, name, size, false))
        return false;
    juce::FileInputStream in(item);
    if (!in.openedOk() || out.writeFromInputStream(in, -1) != size)
        return false;
    const int pad = static_cast<int>((512 - size % 512) % 512);
    return out.writeRepeatedByte(0, static_cast<size_t>(pad));
}

} // namespace

bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error)
{
    juce::TemporaryFile temp(archive, juce::TemporaryFile::useHiddenFile);
    bool ok = false;
    {
        auto file = std::make_unique<juce::FileOutputStream>(temp.getFile());
        if (file->openedOk())
        {
            juce::GZIPCompressorOutputStream gz(*file, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
            ok = tarEntry(gz, folder, folder.getFileName()) && gz.writeRepeatedByte(0, 1024);
            gz.flush();
            ok = ok && file->getStatus().wasOk();
        }
    }
    if (ok && temp.overwriteTargetFileWithTemporary())
        return true;
    error = "cannot write " + archive.getFullPathName();
    return false;
}

InstrumentResult exportInstrument(const kv::KitParams& snapshot, const juce::String& kitName, Format format,
                                  const InstrumentOptions& options, const juce::File& parent, const juce::String& stamp)
{
    InstrumentResult result;
    result.error = checkOptions(format, options);
    if (result.error.isNotEmpty())
        return result;

    const juce::String kit = kitFolderName(kitName).isNotEmpty() ? kitFolderName(kitName) : juce::String("Kit");
    const juce::File folder = freeName(parent.getChildFile(kit + " " + formatName(format) + " " + stamp));
    if (!folder.createDirectory().wasOk() || !folder.isDirectory())
    {
        result.error = "cannot create the folder " + folder.getFullPathName();
        return result;
    }

    const auto sources = kitSources();
    juce::String error;
    bool ok = false;
    juce::File main;
    switch (format)
    {
        case Format::sfz:
            main = folder.getChildFile(kit + ".sfz");
            ok = renderSamples(snapshot, sources, options, folder.getChildFile("samples"), error)
                 && writeText(main, sfzText(options), error);
            break;
        case Format::hydrogen:
        {
            // Hydrogen knows a kit by its name, so the name says where it comes from.
            const juce::String name = "Korvane " + kit;
            const juce::File drumkit = folder.getChildFile(name);
            main = folder.getChildFile(name + ".h2drumkit");
            ok = renderSamples(snapshot, sources, options, drumkit, error)
                 && writeText(drumkit.getChildFile("drumkit.xml"), hydrogenDrumkitXml(name, options), error)
                 && writeTarGz(drumkit, main, error);
            break;
        }
        case Format::drumgizmo:
        {
            main = folder.getChildFile("drumkit.xml");
            ok = renderSamples(snapshot, sources, options, folder.getChildFile("samples"), error);
            for (size_t i = 0; ok && i < sources.size(); ++i)
                ok = writeText(folder.getChildFile("instruments").getChildFile(sources[i].stem + ".xml"),
                               drumGizmoInstrumentXml(sources[i], options), error);
            ok = ok && writeText(folder.getChildFile("midimap.xml"), drumGizmoMidimapXml(), error)
                 && writeText(main, drumGizmoKitXml("Korvane " + kit), error);
            break;
        }
    }
    if (!ok)
    {
        folder.deleteRecursively();
        result.error = error.isNotEmpty() ? error : "cannot write into " + folder.getFullPathName();
        return result;
    }
    result.folder = folder;
    result.main = main;
    return result;
}

} // namespace kvexport
