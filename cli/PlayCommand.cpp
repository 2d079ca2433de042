#include "PlayCommand.h"

#include "Args.h"
#include "KitSettings.h"
#include "MidiFile.h"
#include "RenderCommand.h"
#include "WavFile.h"
#include "model/NoteMap.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include <unistd.h>

namespace kvcli
{

namespace
{

// Accepted ranges. The rates are those of render. A block of more than 65536
// samples is far beyond any host's. Ten minutes is a whole song; the render
// is held in memory (the mix and each stem) until it is written.
constexpr long long kMaxBlock = 65536;
constexpr double kMaxSeconds = 600.0;
constexpr double kMaxTail = 60.0;

// Without --length the render ends once, after the last note, the mix has
// been exactly zero for this long: the kit writes exact zeros once its voices
// and room are idle, so this much digital silence means it has stopped, and
// the file ends with it, ready to loop or to append. The stems end with the
// mix: it holds every instrument, so it sounds at least as long as any of them.
constexpr double kSilenceSeconds = 0.5;

// Progress on a terminal: at most this often, and not for a short render.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

const std::vector<OptionDef>& playOptionDefs()
{
    static const std::vector<OptionDef> defs = [] {
        std::vector<OptionDef> list = soundOptionDefs();
        const std::vector<OptionDef> own = {
            { "-o", true, false },      { "--output", true, false }, { "--stems", true, false },
            { "--rate", true, false },  { "--bits", true, false },   { "--block", true, false },
            { "--length", true, false }, { "--tail", true, false },
        };
        list.insert(list.end(), own.begin(), own.end());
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

std::string instLabel(int inst)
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


// One note-on the kit plays, at its sample.
struct Hit
{
    std::int64_t sample = 0;
    int channel = 0; // 0..15
    int note = 0;
    int velocity = 0;
    int inst = 0;
};

// "playing 12.0 s of 40.0 s" on stderr, redrawn in place, when stderr is a terminal.
class Progress
{
public:
    Progress(const char* what, double totalSeconds)
        : on(isatty(STDERR_FILENO) == 1), label(what), total(totalSeconds), last(std::chrono::steady_clock::now())
    {
    }

    void update(double seconds)
    {
        if (!on)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < kProgressInterval)
            return;
        last = now;
        std::cerr << "\r" << label << " " << std::fixed << std::setprecision(1) << seconds << " s of " << total << " s"
                  << std::flush;
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::cerr << "\r\033[K" << std::flush;
        shown = false;
    }

private:
    bool on;
    const char* label;
    double total;
    std::chrono::steady_clock::time_point last;
    bool shown = false;
};

// One stereo signal kept from a render: the main output or one instrument
// output.
struct Output
{
    int inst = -1;                 // -1 for the main output
    int channels[2] = { -1, -1 };  // its channels in the process buffer
    kv::Rendered audio;
};

// Finds out's channels in the processor's process buffer, once it is
// prepared: the main output is bus 0, an instrument output the enabled bus
// named after the instrument. False when there is no such enabled bus.
bool findChannels(KorvaneProcessor& processor, Output& out)
{
    for (int b = 0; b < processor.getBusCount(false); ++b)
    {
        auto* bus = processor.getBus(false, b);
        if (!bus->isEnabled() || bus->getNumberOfChannels() < 1)
            continue;
        const bool wanted = out.inst < 0 ? b == 0 : b > 0 && bus->getName().toStdString() == instLabel(out.inst);
        if (!wanted)
            continue;
        out.channels[0] = bus->getChannelIndexInProcessBlockBuffer(0);
        // A mono output is written to both sides of the stereo file.
        out.channels[1] = bus->getChannelIndexInProcessBlockBuffer(bus->getNumberOfChannels() > 1 ? 1 : 0);
        return true;
    }
    return false;
}

// Enables every instrument output of the processor, as a host does before
// prepareToPlay, so that each instrument leaves the main mix for its own
// bus. Every instrument that plays needs its output.
bool enableInstrumentOutputs(KorvaneProcessor& processor, const bool (&played)[kv::kNumInsts], std::string& error)
{
    const int busCount = processor.getBusCount(false);
    bool hasBus[kv::kNumInsts] = {};
    for (int b = 1; b < busCount; ++b)
    {
        auto* bus = processor.getBus(false, b);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            if (bus->getName().toStdString() != instLabel(k))
                continue;
            if (!bus->enable(true) || !bus->isEnabled())
            {
                error = "cannot write stems: the processor did not enable its output \"" + instLabel(k) + "\"";
                return false;
            }
            hasBus[k] = true;
        }
    }
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        if (played[k] && !hasBus[k])
        {
            error = "cannot write stems: the processor has no instrument output \"" + instLabel(k) + "\"";
            return false;
        }
    }
    return true;
}

// Where a render ends.
struct Span
{
    std::int64_t end = 0;      // samples to render
    bool untilSilent = false;  // or fewer: see render()
    std::int64_t lastHit = 0;  // with untilSilent, the last note's sample
};

// Plays the hits through the processor, prepared, block by block as a host
// plays it, and keeps the outputs listed (every other channel is rendered
// into scratch). With span.untilSilent the render ends before span.end once,
// from the last note on, every kept output has been exactly zero for
// kSilenceSeconds; span.end then holds the length it ended at, and the
// outputs have that length. what names the render in the progress line.
void render(KorvaneProcessor& processor, const PlayOptions& o, const std::vector<Hit>& hits, Span& span,
            std::vector<Output>& outputs, const char* what)
{
    const double rate = static_cast<double>(o.sampleRate);
    const int numChannels = std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    for (auto& out : outputs)
    {
        out.audio.left.assign(static_cast<size_t>(span.end), 0.0f);
        out.audio.right.assign(static_cast<size_t>(span.end), 0.0f);
    }
    std::vector<std::vector<float>> scratch(static_cast<size_t>(numChannels),
                                            std::vector<float>(static_cast<size_t>(o.blockSize), 0.0f));
    std::vector<float*> pointers(static_cast<size_t>(numChannels), nullptr);

    Progress progress(what, static_cast<double>(span.end) / rate);
    juce::MidiBuffer events;
    const std::int64_t silenceRun = std::max<std::int64_t>(1, std::llround(kSilenceSeconds * rate));
    std::int64_t zeros = 0;
    size_t next = 0;
    std::int64_t end = span.end;
    for (std::int64_t pos = 0; pos < end;)
    {
        const int n = static_cast<int>(std::min<std::int64_t>(o.blockSize, end - pos));

        for (int c = 0; c < numChannels; ++c)
        {
            auto& s = scratch[static_cast<size_t>(c)];
            std::fill(s.begin(), s.begin() + n, 0.0f);
            pointers[static_cast<size_t>(c)] = s.data();
        }
        for (auto& out : outputs)
        {
            pointers[static_cast<size_t>(out.channels[0])] = out.audio.left.data() + pos;
            if (out.channels[1] != out.channels[0])
                pointers[static_cast<size_t>(out.channels[1])] = out.audio.right.data() + pos;
        }

        // The block's note-ons at their offsets in it, in play order.
        events.clear();
        for (; next < hits.size() && hits[next].sample < pos + n; ++next)
        {
            const Hit& h = hits[next];
            events.addEvent(juce::MidiMessage::noteOn(h.channel + 1, h.note, static_cast<juce::uint8>(h.velocity)),
                            static_cast<int>(h.sample - pos));
        }

        juce::AudioBuffer<float> buffer(pointers.data(), numChannels, n);
        processor.processBlock(buffer, events);

        for (auto& out : outputs)
            if (out.channels[1] == out.channels[0])
                std::copy_n(out.audio.left.data() + pos, n, out.audio.right.data() + pos);

        if (span.untilSilent)
        {
            for (std::int64_t s = std::max(pos, span.lastHit); s < pos + n; ++s)
            {
                bool silent = true;
                for (const auto& out : outputs)
                    silent = silent && out.audio.left[static_cast<size_t>(s)] == 0.0f
                             && out.audio.right[static_cast<size_t>(s)] == 0.0f;
                zeros = silent ? zeros + 1 : 0;
                if (zeros >= silenceRun)
                {
                    end = s + 1;
                    break;
                }
            }
        }
        pos += n;
        progress.update(static_cast<double>(std::min(pos, end)) / rate);
    }
    progress.clear();

    span.end = end;
    for (auto& out : outputs)
    {
        out.audio.left.resize(static_cast<size_t>(end));
        out.audio.right.resize(static_cast<size_t>(end));
    }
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
    processor.setRateAndBufferSizeDetails(static_cast<double>(o.sampleRate), o.blockSize);
    processor.prepareToPlay(static_cast<double>(o.sampleRate), o.blockSize);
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

    if (!parseRateOption(a, out.sampleRate, error))
        return false;

    if (!parseBitsOption(a, out.bits, error))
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

    if (!parseOutputOption(a, out.output, error))
        return false;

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

    const double rate = static_cast<double>(o.sampleRate);
    std::vector<Hit> hits;
    for (const auto& n : midi.notes)
    {
        const int inst = instrumentOf(n.note);
        if (inst >= 0)
            hits.push_back({ midi.sampleAt(n.tick, o.sampleRate), n.channel, n.note, n.velocity, inst });
    }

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
    // The same checks writeWavFile makes, before a long render rather than after it.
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

    // The mix decides the length (without --length, where the kit has fallen
    // silent); the stems are rendered to exactly that length, so they line up
    // with it sample for sample.
    std::vector<Output> mix(1);
    prepare(mixer, o);
    if (!findChannels(mixer, mix.front()))
    {
        error = "the processor's main output is disabled";
        return kExitWriteFailed;
    }
    render(mixer, o, hits, span, mix, "playing");
    mixer.releaseResources();

    std::vector<Output> stems;
    if (wantStems)
    {
        prepare(*stemmer, o);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            if (!played[k])
                continue;
            stems.push_back({});
            stems.back().inst = k;
            if (!findChannels(*stemmer, stems.back()))
            {
                error = "cannot write stems: the processor's output \"" + instLabel(k) + "\" is disabled";
                return kExitWriteFailed;
            }
        }
        Span exact = span;
        exact.untilSilent = false;
        render(*stemmer, o, hits, exact, stems, "playing the stems");
        stemmer->releaseResources();
    }

    WavFormat format;
    format.sampleRate = o.sampleRate;
    format.bits = o.bits;

    // The stems first, then the mix: a failure leaves no mix, and removes the
    // stems this run added (a stem that replaced an earlier file stays).
    std::vector<juce::File> added;
    const bool dirExisted = stemsDir.isDirectory();
    auto undoStems = [&] {
        for (const auto& f : added)
            f.deleteFile();
        if (wantStems && !dirExisted && stemsDir.isDirectory()
            && stemsDir.getNumberOfChildFiles(juce::File::findFilesAndDirectories) == 0)
            stemsDir.deleteFile();
    };
    if (wantStems)
    {
        if (!stemsDir.createDirectory())
        {
            error = "cannot create the folder " + o.stemsFolder;
            return kExitWriteFailed;
        }
        for (const auto& stem : stems)
        {
            const int k = stem.inst;
            const juce::File file = stemsDir.getChildFile(juce::String(std::to_string(k + 1) + " " + instLabel(k) + ".wav"));
            const bool existed = file.exists();
            if (!writeWavFile(file.getFullPathName().toStdString(), stem.audio, format, error))
            {
                undoStems();
                return kExitWriteFailed;
            }
            if (!existed)
                added.push_back(file);
        }
    }
    if (!writeWavFile(o.output, mix.front().audio, format, error))
    {
        undoStems();
        return kExitWriteFailed;
    }
    return kExitOk;
}

std::string playHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli play FILE.mid [--kit KIT] [--state FILE] [--set ID=VALUE]...\n"
         "                        -o OUT.wav [--stems DIR] [--rate HZ] [--bits 16|24|32]\n"
         "                        [--block N] [--length S | --tail S]\n"
         "\n"
         "Plays a Standard MIDI File (format 0 or 1) through the plug-in exactly as a\n"
         "host plays it, faster than real time, and writes the result as a stereo WAV\n"
         "file at the kit's own level (no normalisation).\n"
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
         "  -o, --output FILE  the WAV file to write; it appears only once complete, and an\n"
         "                     existing file is replaced only by a complete one\n"
         "  --stems DIR        also write one WAV per instrument that plays, \"1 Kick.wav\"\n"
         "                     ... \"6 Open Hat.wav\", each exactly as long as OUT.wav. DIR\n"
         "                     is made when missing. OUT.wav stays the full mix, the same\n"
         "                     file as without --stems. A stem is what a host records from\n"
         "                     the plug-in's output of that instrument: the instrument\n"
         "                     after its channel strip, without the room and the master\n"
         "                     bus (glue, tape, output gain), which OUT.wav has. The\n"
         "                     stems take a second pass through the kit.\n"
         "  --rate HZ          sample rate, " << kMinRate << " .. " << kMaxRate << " (default 48000)\n"
         "  --bits 16|24|32    16 or 24: integer PCM, clipped to full scale; 32: float\n"
         "                     (default 24)\n"
         "  --block N          samples per processed block, 1 .. " << kMaxBlock << " (default 512); the\n"
         "                     notes fall on the same samples whatever the block size\n"
         "  --length S         render exactly S seconds (up to " << kMaxSeconds << "), for loops that must\n"
         "                     line up; notes from S on are not played\n"
         "  --tail S           without --length the render runs past the last note until\n"
         "                     the kit has fallen silent, and ends with " << kSilenceSeconds << " s of digital\n"
         "                     silence (the mix exactly zero); at most S seconds\n"
         "                     after the last note, up to " << kMaxTail << " (default 10)\n"
         "\n"
         "Exit status: 0 on success, 2 for bad usage or input (a missing, truncated or\n"
         "malformed MIDI file among them, and anything that is no regular file of at\n"
         "most 16 MB), 1 when a file cannot be written. Errors are\n"
         "reported on one line on stderr; progress is shown while stderr is a terminal.\n"
         "\n"
         "Example:\n"
         "  korvane-cli play groove.mid --kit 909 -o groove.wav --stems groove-stems\n";
    return s.str();
}

} // namespace kvcli
