#include "PlayCommand.h"

#include "Args.h"
#include "KitSettings.h"
#include "MidiFile.h"
#include "RenderCommand.h"
#include "PlayRender.h"
#include "Progress.h"
#include "RunFiles.h"
#include "AudioFile.h"
#include "AudioFormatOptions.h"
#include "model/NoteMap.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <sstream>

namespace kvcli
{

namespace
{

// Accepted ranges. The rates are those of render. A block of more than 65536
// samples is far beyond any host's. Ten minutes is a whole song; it is
// written to disk block by block, so memory does not grow with the length.
constexpr long long kMaxBlock = 65536;
constexpr double kMaxSeconds = 600.0;
constexpr double kMaxTail = 60.0;

const std::vector<OptionDef>& playOptionDefs()
{
    static const std::vector<OptionDef> defs = [] {
        std::vector<OptionDef> list = soundOptionDefs();
        const std::vector<OptionDef> own = {
            { "-o", true, false },       { "--output", true, false }, { "--stems", true, false },
            { "--block", true, false },  { "--length", true, false }, { "--tail", true, false },
            quietOptionDef(),
        };
        list.insert(list.end(), own.begin(), own.end());
        const auto format = audioFormatOptionDefs();
        list.insert(list.end(), format.begin(), format.end());
        return list;
    }();
    return defs;
}

// The instrument a note strikes, -1 for none: play needs to know before
// rendering which notes sound, to find the last one and the instruments that
// get a stem.
int instrumentOf(int note)
{
    return kv::noteMap(note).inst;
}

std::string labelOf(int inst)
{
    return kv::instLabel(inst);
}

bool parseSeconds(const ParsedArgs& a, const std::string& name, double max, double& out, std::string& error)
{
    double s = 0.0;
    if (!parseDouble(a.value(name), s))
    {
        error = name + ": \"" + a.value(name) + "\" is not a number of seconds";
        return false;
    }
    if (!(s > 0.0 && s <= max))
    {
        error = name + ": " + a.value(name) + " is outside 0 (exclusive) .. " + formatNumber(static_cast<float>(max));
        return false;
    }
    out = s;
    return true;
}


// Applies the sound to a fresh processor, which then renders offline.
bool setUpProcessor(KorvaneProcessor& processor, const PlayOptions& o, std::string& error)
{
    if (!applySound(processor, o.sound, error))
        return false;
    processor.setNonRealtime(true);
    return true;
}

// Prepares the processor for the command's rate and block size, as a host does.
void prepare(KorvaneProcessor& processor, const PlayOptions& o)
{
    processor.setRateAndBufferSizeDetails(static_cast<double>(o.format.rate), o.blockSize);
    processor.prepareToPlay(static_cast<double>(o.format.rate), o.blockSize);
}

} // namespace

bool parsePlayOptions(const std::vector<std::string>& args, PlayOptions& out, std::string& error)
{
    out = PlayOptions();
    // One plain word, the MIDI file; after "--" it may start with "-".
    ParsedArgs a;
    if (!parseArgs(args, playOptionDefs(), a, error, 1))
        return false;
    if (a.words().empty())
    {
        error = "missing the MIDI file: korvane-cli play FILE.mid ... -o OUT.wav";
        return false;
    }
    out.midiFile = a.words().front();
    if (out.midiFile.empty())
    {
        error = "the MIDI file name is empty";
        return false;
    }

    if (!parseSound(a, out.sound, error))
        return false;

    if (!parseAudioFormat(a, RateChoice::any, out.format, error))
        return false;

    if (a.has("--block"))
    {
        long long block = 0;
        if (!parseInteger(a.value("--block"), block) || block < 1 || block > kMaxBlock)
        {
            error = "--block: \"" + a.value("--block") + "\" is not a whole number of samples in 1 .. "
                    + std::to_string(kMaxBlock);
            return false;
        }
        out.blockSize = static_cast<int>(block);
    }

    if (a.has("--length") && a.has("--tail"))
    {
        error = "give either --length (an exact length) or --tail (the longest tail), not both";
        return false;
    }
    if (a.has("--length") && !parseSeconds(a, "--length", kMaxSeconds, out.lengthSeconds, error))
        return false;
    if (a.has("--tail") && !parseSeconds(a, "--tail", kMaxTail, out.tailSeconds, error))
        return false;

    if (!parseOutputOption(a, out.output, error) || !chooseOutputType(a, out.output, out.format, error))
        return false;
    out.showProgress = wantsProgress(a);

    if (a.has("--stems"))
    {
        out.stemsFolder = a.value("--stems");
        if (out.stemsFolder.empty())
        {
            error = "--stems: the folder name is empty";
            return false;
        }
    }
    return true;
}

int runPlay(const std::vector<std::string>& args, std::string& error)
{
    PlayOptions o;
    if (!parsePlayOptions(args, o, error))
        return kExitBadInput;

    MidiFile midi;
    if (!readMidiFile(o.midiFile, midi, error))
        return kExitBadInput;

    const double rate = static_cast<double>(o.format.rate);
    std::vector<Hit> hits;
    hits.reserve(midi.notes.size());
    for (const auto& n : midi.notes)
    {
        const int inst = instrumentOf(n.note);
        if (inst >= 0)
            hits.push_back({ midi.sampleAt(n.tick, o.format.rate), n.channel, n.note, n.velocity, inst });
    }
    midi = MidiFile();

    // The render's length: exactly --length, or up to the last note and then
    // until silence, at most --tail after the last note.
    Span span;
    span.untilSilent = o.lengthSeconds <= 0.0;
    if (!span.untilSilent)
    {
        span.end = std::max<std::int64_t>(1, std::llround(o.lengthSeconds * rate));
        const std::int64_t end = span.end;
        hits.erase(std::remove_if(hits.begin(), hits.end(), [end](const Hit& h) { return h.sample >= end; }),
                   hits.end());
    }
    else
    {
        if (hits.empty())
        {
            error = o.midiFile + ": no note in the file strikes an instrument (the kit plays notes 35 .. 50; "
                                 "give --length to render silence)";
            return kExitBadInput;
        }
        span.lastHit = hits.back().sample;
        const std::int64_t tail = std::max<std::int64_t>(1, std::llround(o.tailSeconds * rate));
        if (span.lastHit > std::llround(kMaxSeconds * rate) - tail)
        {
            error = o.midiFile + ": its last note is at " + formatNumber(static_cast<float>(span.lastHit / rate))
                    + " s; play renders at most " + formatNumber(static_cast<float>(kMaxSeconds))
                    + " s (give --length to render the beginning)";
            return kExitBadInput;
        }
        span.end = span.lastHit + tail;
    }

    bool played[kv::kNumInsts] = {};
    for (const auto& h : hits)
        played[h.inst] = true;

    // Outputs that cannot be written fail now, not after the render.
    if (!checkOutputFile(o.output, error))
        return kExitWriteFailed;
    const bool wantStems = !o.stemsFolder.empty();
    const juce::File stemsDir = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.stemsFolder));
    if (wantStems && stemsDir.exists() && !stemsDir.isDirectory())
    {
        error = "cannot write the stems into " + o.stemsFolder + ": it is not a folder";
        return kExitWriteFailed;
    }

    // The mix comes from a processor with its main output only, exactly as
    // without --stems; the stems from a second one with every instrument
    // output enabled, where each instrument leaves the main mix for its own
    // bus. Both are set up before either renders, so a bad sound fails early.
    KorvaneProcessor mixer;
    if (!setUpProcessor(mixer, o, error))
        return kExitBadInput;
    std::unique_ptr<KorvaneProcessor> stemmer;
    if (wantStems)
    {
        stemmer = std::make_unique<KorvaneProcessor>();
        if (!setUpProcessor(*stemmer, o, error))
            return kExitBadInput;
        if (!enableInstrumentOutputs(*stemmer, played, error))
            return kExitWriteFailed;
    }

    // Mono applies to centred sounds: a stem whose instrument's pan reads "C",
    // and the mix when every instrument that plays is centred.
    const kv::KitParams sound = mixer.currentKitParams();
    bool mixCentred = true;
    for (int k = 0; k < kv::kNumInsts; ++k)
        mixCentred = mixCentred && (!played[k] || kvexport::isCentred(sound, k));
    const kvexport::AudioFileFormat mixFormat = kvexport::fileFormat(o.format, mixCentred);

    // Every file is written beside its place under a hidden temporary name
    // and appears only once complete; until then, whatever stops the run (a
    // failed write, Ctrl+C, memory running out) leaves nothing behind. The
    // record takes away the stems' folder when this run made it.
    RunRecord made;
    CommandJob job(o.showProgress);
    const auto stopped = [&](RenderEnd end) {
        if (end == RenderEnd::cancelled)
        {
            error = "interrupted: nothing was written";
            return kExitInterrupted;
        }
        return kExitWriteFailed;
    };

    // The mix decides the length (without --length, where the kit has fallen
    // silent); the stems are rendered to exactly that length, so they line up
    // with it sample for sample.
    AudioStream mixFile;
    std::vector<PlayOutput> mix(1);
    mix.front().file = &mixFile;
    prepare(mixer, o);
    if (!findChannels(mixer, mix.front()))
    {
        error = "the processor's main output is disabled";
        return kExitWriteFailed;
    }
    const juce::File mixTarget = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.output));
    if (!mixFile.open(mixTarget, mixFormat, error))
        return kExitWriteFailed;
    if (const auto end = render(mixer, o.blockSize, hits, span, mix, job.control(), "playing", error);
        end != RenderEnd::complete)
        return stopped(end);
    mixer.releaseResources();
    if (!mixFile.finish(error))
        return kExitWriteFailed;

    std::vector<std::unique_ptr<AudioStream>> stemFiles;
    std::vector<PlayOutput> stems;
    if (wantStems)
    {
        if (!made.makeFolders(stemsDir, error))
            return kExitWriteFailed;
        prepare(*stemmer, o);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            if (!played[k])
                continue;
            stems.push_back({});
            stems.back().inst = k;
            if (!findChannels(*stemmer, stems.back()))
            {
                error = "cannot write stems: the processor's output \"" + labelOf(k) + "\" is disabled";
                return kExitWriteFailed;
            }
            stemFiles.push_back(std::make_unique<AudioStream>());
            stems.back().file = stemFiles.back().get();
            const juce::File file = stemsDir.getChildFile(juce::String(std::to_string(k + 1) + " " + labelOf(k))
                                                          + kvexport::extension(o.format.type));
            if (!stemFiles.back()->open(file, kvexport::fileFormat(o.format, sound, k), error))
                return kExitWriteFailed;
        }
        Span exact = span;
        exact.untilSilent = false;
        if (const auto end = render(*stemmer, o.blockSize, hits, exact, stems, job.control(), "playing the stems", error);
            end != RenderEnd::complete)
            return stopped(end);
        stemmer->releaseResources();
        for (auto& f : stemFiles)
            if (!f->finish(error))
                return kExitWriteFailed;
    }
    if (job.interrupted())
        return stopped(RenderEnd::cancelled);

    // The stems first, then the mix: a failure leaves no mix, and removes the
    // stems this run added (a stem that replaced an earlier file stays).
    for (auto& f : stemFiles)
    {
        const bool existed = f->target().exists();
        if (!f->commit(true, error))
            return kExitWriteFailed;
        if (!existed)
            made.addFile(f->target());
    }
    if (!mixFile.commit(true, error))
        return kExitWriteFailed;
    made.keep();
    return kExitOk;
}

std::string playHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli play FILE.mid [--kit KIT] [--state FILE] [--set ID=VALUE]...\n"
         "                        -o OUT.wav [--stems DIR] [--rate HZ] [--bits 16|24|32]\n"
         "                        [--audio wav|aiff|flac] [--mono] [--block N]\n"
         "                        [--length S | --tail S] [--quiet]\n"
         "\n"
         "Plays a Standard MIDI File (format 0 or 1) through the plug-in exactly as a\n"
         "host plays it, faster than real time, and writes the result as an audio\n"
         "file (stereo WAV unless the options or the file's name say otherwise) at\n"
         "the kit's own level (no normalisation).\n"
         "\n"
         "The notes: note-ons on any channel, at their exact samples under the file's\n"
         "tempo map (tempo changes from every track), with their velocities. The kit\n"
         "plays General MIDI drum notes: 35 36 kick, 37 38 40 snare, 39 clap,\n"
         "41 43 45 47 48 50 tom (at -7 -4 0 +3 +5 +8 semitones), 42 44 closed hat,\n"
         "46 open hat; other notes and every note-off are ignored, as the plug-in\n"
         "ignores them. Files timed in SMPTE frames are refused.\n"
         "\n"
         "  --kit, --state, --set  the sound, as for the other commands (korvane-cli\n"
         "                     render --help lists them and every parameter id)\n"
         "  -o, --output FILE  the file to write; it appears only once complete, and an\n"
         "                     existing file is replaced only by a complete one. Without\n"
         "                     --audio a name ending in .aif, .aiff or .flac writes that\n"
         "                     type; with it, the name may not name another type\n"
         "  --stems DIR        also write one file per instrument that plays, \"1 Kick.wav\"\n"
         "                     ... \"6 Open Hat.wav\", each exactly as long as OUT.wav. DIR\n"
         "                     is made when missing. OUT.wav stays the full mix, the same\n"
         "                     file as without --stems. A stem is what a host records from\n"
         "                     the plug-in's output of that instrument: the instrument\n"
         "                     after its channel strip, without the room and the master\n"
         "                     bus (glue, tape, output gain), which OUT.wav has. The\n"
         "                     stems take a second pass through the kit.\n"
      << audioFormatHelp(RateChoice::any)
      << "                     (the mix is mono when every instrument that plays is)\n"
         "  --block N          samples per processed block, 1 .. " << kMaxBlock << " (default 512); the\n"
         "                     notes fall on the same samples whatever the block size\n"
         "  --length S         render exactly S seconds (up to " << kMaxSeconds << "), for loops that must\n"
         "                     line up; notes from S on are not played\n"
         "  --tail S           without --length the render runs past the last note until\n"
         "                     the kit has fallen silent, and ends with " << kSilenceSeconds << " s of digital\n"
         "                     silence (the mix exactly zero); at most S seconds\n"
         "                     after the last note, up to " << kMaxTail << " (default 10)\n"
         "  --quiet            no progress line (drawn on stderr only while it is a\n"
         "                     terminal)\n"
         "\n"
         "The files are written as the render goes, under hidden temporary names, so\n"
         "memory does not grow with the length; each appears once it is complete.\n"
         "Ctrl+C stops the render and leaves nothing behind.\n"
         "\n"
         "Exit status: 0 on success, 2 for bad usage or input (a missing, truncated or\n"
         "malformed MIDI file among them, and anything that is no regular file of at\n"
         "most 16 MB), 1 when a file cannot be written or memory runs out, 130 when\n"
         "stopped by Ctrl+C. Errors are reported on one line on stderr.\n"
         "\n"
         "Example:\n"
         "  korvane-cli play groove.mid --kit 909 -o groove.wav --stems groove-stems\n";
    return s.str();
}

} // namespace kvcli
