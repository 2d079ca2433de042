// "korvane-cli match": finds the settings of one instrument whose hit sounds
// closest to a recorded one-shot (kvmatch), prints them as --set arguments and
// writes the matched hit, a state file or one of the user's kits if asked.

#include "BatchCommands.h"

#include "CliCommon.h"
#include "KitSettings.h"
#include "Progress.h"
#include "RenderCommand.h"
#include "RunFiles.h"
#include "Sound.h"
#include "AudioFile.h"
#include "AudioFormatOptions.h"
#include "export/AudioWriter.h"
#include "files/SafeWrite.h"
#include "match/Match.h"
#include "model/ParamLayout.h"
#include "model/Presets.h"
#include "model/Variations.h"
#include "processor/PluginProcessor.h"
#include "processor/UserKits.h"
#include "render/ExportSettings.h"
#include "render/RenderHit.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

namespace kvcli
{

namespace
{

// Default time limit of the search, in seconds.
constexpr double kDefaultSeconds = 20.0;
// Evaluations of each instrument's short search when the instrument is
// guessed: the ten known sounds (nine factory kits and the start) and a
// first step of the search. A budget given with --evals smaller than six
// times this shares it out instead, never below the known sounds.
constexpr int kGuessEvaluations = 100;
// Floor of each instrument's share when an --evals budget is shared out; clamping to it keeps
// every short search at least this long.
constexpr int kGuessLeast = 10;

// Looks up the catalogue entry by the instrument's index and returns its id, the name printed in
// the guess line and the progress text.
const char* instId(kv::Inst inst)
{
    return kv::kitDefs()[static_cast<size_t>(kv::instIndex(inst))].id;
}

// The shortest plain number that --set reads back as exactly v (a float's
// shortest round-trip form; nine significant digits where a reading through
// double would land elsewhere).
std::string exactNumber(const HostParam& p, float v)
{
    // to_chars with no precision writes the shortest text that reads back as the same float.
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, res.ptr);
    Assignment back;
    std::string ignored;
    // Parses the text back as a full "id=text" assignment and compares exactly; if it fails or
    // lands on another float, the text is replaced.
    if (!parseAssignment(p.id + "=" + text, back, ignored) || back.value != v)
    {
        // Nine significant digits are always enough for a float to come back exactly, so this
        // fallback reads back as v.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
        text = buf;
    }
    return text;
}

// "--set id=value ..." for every catalogue parameter of inst whose value in
// after differs from before; empty when none does.
std::string changedSets(const kv::KitParams& before, const kv::KitParams& after, kv::Inst inst)
{
    // Holds space-joined "--set id=value" pairs in catalogue order.
    std::string line;
    const int k = kv::instIndex(inst);
    const auto& params = kv::kitDefs()[static_cast<size_t>(k)].params;
    for (size_t s = 0; s < params.size(); ++s)
    {
        // Catalogue parameter s of instrument k lives at slot k * kSlotsPerInst + s, so each
        // instrument owns its own run of slots.
        const int slot = k * kv::kSlotsPerInst + static_cast<int>(s);
        // An exact float comparison: any change the search made, however small, is printed.
        if (before[slot] == after[slot])
            continue;
        const HostParam* p = findHostParam(kv::paramId(k, static_cast<int>(s)));
        // A catalogue parameter with no host parameter behind it cannot be written as --set, so it
        // is left out of the line.
        if (p == nullptr)
            continue;
        // The separator goes in only before the second and later pairs, so the line has no leading
        // space.
        line += (line.empty() ? "" : " ") + std::string("--set ") + p->id + "=" + exactNumber(*p, after[slot]);
    }
    return line;
}

// Formats v with a fixed number of decimals, rounded; for example fixed(0.123456, 4) gives
// "0.1235".
std::string fixed(double v, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Options of one match run, checked and filled by parseMatchOptions before any file is read.
struct MatchOptions
{
    std::string target;
    int inst = -1; // -1: guessed
    // Set only by --evals; when set, seconds is 0, so exactly one of the two limits is nonzero.
    std::optional<int> evaluations;
    double seconds = kDefaultSeconds;
    // Starts at 1, the default the help text states.
    std::uint64_t seed = 1;
    std::string output;    // -o, empty for none
    std::string saveKit;   // the checked kit name, empty for none
    std::string stateOut;  // empty for none
    // Lets --save-kit and --state-out replace an existing file; given alone it is an error.
    bool force = false;
};

bool parseMatchOptions(const ParsedArgs& a, MatchOptions& o, std::string& error)
{
    // The first free word is the target.
    if (a.words().empty())
    {
        error = "missing the target: korvane-cli match TARGET --inst NAME ...";
        return false;
    }
    o.target = a.words().front();
    if (o.target.empty())
    {
        error = "the target's file name is empty";
        return false;
    }
    if (!parseInstOption(a, false, o.inst, error))
        return false;
    // The two limits exclude each other.
    if (a.has("--seconds") && a.has("--evals"))
    {
        error = "give either --seconds or --evals, not both";
        return false;
    }
    if (a.has("--seconds"))
    {
        double s = 0.0;
        // Written as a negated range so that a NaN, for which every comparison is false, is also
        // rejected.
        if (!parseDouble(a.value("--seconds"), s) || !(s > 0.0 && s <= 86400.0))
        {
            error = "--seconds: \"" + a.value("--seconds") + "\" is not a number of seconds in 0 (exclusive) .. 86400";
            return false;
        }
        o.seconds = s;
    }
    if (a.has("--evals"))
    {
        long long n = 0;
        if (!parseInteger(a.value("--evals"), n) || n < 1 || n > 100000000LL)
        {
            error = "--evals: \"" + a.value("--evals") + "\" is not a whole number in 1 .. 100000000";
            return false;
        }
        o.evaluations = static_cast<int>(n);
        // The exact budget replaces the default time limit, which is why both options together are
        // refused above.
        o.seconds = 0.0;
    }
    if (a.has("--seed"))
    {
        long long s = 0;
        if (!parseInteger(a.value("--seed"), s) || s < 0)
        {
            error = "--seed: \"" + a.value("--seed") + "\" is not a whole number from 0 on";
            return false;
        }
        // Negative seeds are refused above, so the cast never wraps.
        o.seed = static_cast<std::uint64_t>(s);
    }
    o.force = a.has("--force");
    // Refused rather than ignored.
    if (o.force && !a.has("--save-kit") && !a.has("--state-out"))
    {
        error = "--force replaces a kit or state file; give it with --save-kit or --state-out";
        return false;
    }
    // Parsed only when one of its spellings is given, so output stays empty for none.
    if ((a.has("-o") || a.has("--output")) && !parseOutputOption(a, o.output, error))
        return false;

    if (a.has("--save-kit"))
    {
        juce::String name, problem;
        // checkKitName hands back the name to use in name; that name is what is checked for
        // existence and stored.
        if (!kvkits::checkKitName(juce::String::fromUTF8(a.value("--save-kit").c_str()), name, problem))
        {
            error = "--save-kit: " + problem.toStdString();
            return false;
        }
        const juce::File file = kvkits::userKitFile(name);
        // Checked before the search so a run of up to a day is not spent on a kit that cannot be
        // saved.
        if (file.exists() && !o.force)
        {
            error = "a kit named \"" + name.toStdString() + "\" already exists (" + file.getFullPathName().toStdString()
                    + "); --force replaces it";
            return false;
        }
        o.saveKit = name.toStdString();
    }
    if (a.has("--state-out"))
    {
        o.stateOut = a.value("--state-out");
        // Resolved against the working directory; it is used only after the empty check below.
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.stateOut));
        if (o.stateOut.empty())
        {
            error = "--state-out: the file name is empty";
            return false;
        }
        if (file.isDirectory())
        {
            error = "--state-out: " + o.stateOut + " is a folder";
            return false;
        }
        // An early check; the write itself fails again on a taken name unless --force, for a file
        // made during the search.
        if (file.exists() && !o.force)
        {
            error = "--state-out: " + o.stateOut + " already exists; --force replaces it";
            return false;
        }
    }
    return true;
}

// The instrument the target sounds most like, from a short search on each.
bool guess(const kvmatch::Target& target, const kv::KitParams& start, const MatchOptions& o, CommandJob& job,
           kv::Inst& inst)
{
    // Each instrument gets its share of --evals, clamped to 10 .. 100: a share of 8 becomes 10,
    // one of 500 becomes 100; without --evals each gets 100.
    const int each = o.evaluations.has_value() ? std::clamp(*o.evaluations / kv::kNumInsts, kGuessLeast, kGuessEvaluations)
                                               : kGuessEvaluations;
    job.control().setProgress(0.0, "guessing the instrument");
    const auto guesses = kvmatch::guessInstrument(target, start, o.seed, each, 0, &job.control().cancelFlag());
    // No guesses or an interruption count as interrupted; the caller writes nothing.
    if (guesses.empty() || job.interrupted())
        return false;
    // The first entry is taken as the guess; its why text is printed with it.
    inst = guesses.front().inst;
    job.printLine(std::cout, std::string("instrument: ") + instId(inst) + ", guessed from a search of " + std::to_string(each)
                                 + " evaluations on each (" + guesses.front().why + ")");
    return true;
}

// Writes the matched hit in format (its rate resolved) as the export writes a
// hit: velocity 1, no humanize, seed 1, normalised when the export switch is on.
bool writeMatchedHit(const juce::File& file, const kv::KitParams& params, kv::Inst inst,
                     const kvexport::ExportFormat& format, bool normalize, std::string& error)
{
    const kv::Rendered hit = kv::renderHit(params, inst, static_cast<float>(format.rate), 1.0f, kv::kExportSeconds, false, 1);
    const kvexport::AudioFileFormat fileFormat = kvexport::fileFormat(format, params, kv::instIndex(inst));
    // A gain of 1 leaves the samples as rendered.
    const float gain = normalize ? normalisingGain(hit, fileFormat.channels) : 1.0f;
    juce::String why;
    // Always replaces: -o has no --force check, only the folder check done before the search.
    if (!kvexport::writeAudio(file, hit, fileFormat, gain, &why, kvfiles::IfTaken::replace))
    {
        error = why.toStdString();
        return false;
    }
    return true;
}

// Shared by the two interruption points, both of which are reached before any file is written.
int interruptedRun(std::string& error)
{
    error = "interrupted: nothing was written";
    return kExitInterrupted;
}

} // namespace

int runMatch(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    // The match options are added to the shared sound and audio-format options, so the sound is
    // given as render takes it.
    if (!parseArgs(args, withAudioFormat(withSound({ { "--inst", true, false }, { "--seconds", true, false }, { "--evals", true, false },
                                     { "--seed", true, false }, { "-o", true, false }, { "--output", true, false },
                                     { "--save-kit", true, false }, { "--force", false, false },
                                     { "--state-out", true, false }, { "--no-normalize", false, false },
                                     quietOptionDef() })),
                   a, error, 1))
        return kExitBadInput;
    MatchOptions o;
    if (!parseMatchOptions(a, o, error))
        return kExitBadInput;
    // -o is written at the target's rate unless --rate names one.
    kvexport::ExportFormat format;
    // The format's default rate; the write resolves it against the target's rate.
    format.rate = kvexport::kHostRate;
    if (!parseAudioFormat(a, RateChoice::offered, format, error) || !chooseOutputType(a, o.output, format, error))
        return kExitBadInput;
    // As render: -o goes into a folder that exists; known before the search.
    if (!o.output.empty() && !checkOutputFile(o.output, error))
        return kExitWriteFailed;

    kvmatch::Target target;
    std::string why;
    if (!kvmatch::readTarget(o.target, target, why))
    {
        // The reader's reason is appended to the target's path.
        error = o.target + " " + why;
        return kExitBadInput;
    }

    // The processor holds the sound as the app would (for the state and the
    // kit written); the search starts from the engine's exact values of the
    // same options, as render forms them, so that render with the printed
    // --set arguments makes exactly the matched hit.
    KorvaneProcessor processor;
    Sound sound;
    HostValues values;
    // The sound's normalize value is not used here; the export switch is set on the processor from
    // --no-normalize alone.
    bool normalizeIgnored = true;
    if (!prepareSound(processor, a, error) || !parseSound(a, sound, error)
        || !soundValues(sound, values, normalizeIgnored, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    // The same snapshot is the search's start and the baseline of the printed --set line, so that
    // line holds only what the match changed.
    const kv::KitParams start = values.snapshot();

    CommandJob job(wantsProgress(a));
    // A guessed run (-1) starts from index 0 only as a placeholder; guess overwrites it.
    kv::Inst inst = static_cast<kv::Inst>(std::max(o.inst, 0));
    if (o.inst < 0 && !guess(target, start, o, job, inst))
        return interruptedRun(error);

    kvmatch::Settings settings;
    settings.inst = inst;
    settings.start = start;
    settings.seed = o.seed;
    // With --evals the budget is that count and seconds 0; otherwise the budget is 0 and seconds
    // is positive.
    settings.maxEvaluations = o.evaluations.value_or(0);
    settings.maxSeconds = o.seconds;
    const std::string what = std::string("matching ") + instId(inst);
    job.control().setProgress(0.0, what);
    const kvmatch::Result r = kvmatch::match(
        target, settings,
        [&](const kvmatch::Progress& p) {
            job.control().setProgress(p.fraction, what + ", best " + fixed(p.bestDistance, 4) + " after "
                                                      + std::to_string(p.evaluations) + " evaluations");
        },
        &job.control().cancelFlag());
    // Both the search's own cancel flag and the job's interruption are checked; nothing has been
    // written yet.
    if (r.cancelled || job.interrupted())
        return interruptedRun(error);

    // The match becomes the processor's sound as the app's "Match" makes it:
    // the searched parameters take the result's values, level, pan and room
    // send stay as they are; so the state and the kit are what the app would save.
    const int k = kv::instIndex(inst);
    // Starts from the processor's current positions for instrument k so unsearched slots, such as
    // level, pan and room send, keep their values.
    auto positions = processor.instrumentPositions(k);
    const auto found = kv::gen::positionsOf(r.params, inst);
    // Only searched slots are copied, and only indices inside both vectors.
    for (int slot : kvmatch::searchedSlots(inst))
        if (slot >= 0 && static_cast<size_t>(slot) < positions.size() && static_cast<size_t>(slot) < found.size())
            positions[static_cast<size_t>(slot)] = found[static_cast<size_t>(slot)];
    // The label reads "Match " and the instrument's label.
    processor.applyInstrumentPositions(k, positions, juce::String("Match ") + kv::instLabel(k));
    // The raw search result, not the processor's merged sound, is what is printed and rendered to
    // -o.
    const kv::KitParams& matched = r.params;

    const auto& presets = kv::kitPresets();
    job.printLine(std::cout, "distance: " + fixed(r.distance, 4));
    // A negative index or one past the preset list prints no factory line.
    if (r.factoryKit >= 0 && r.factoryKit < static_cast<int>(presets.size()))
        job.printLine(std::cout, "nearest factory sound: " + fixed(r.factoryDistance, 4) + " ("
                                     + presets[static_cast<size_t>(r.factoryKit)].name + " " + std::string(kv::instLabel(k))
                                     + ")");
    job.printLine(std::cout, "evaluations: " + std::to_string(r.evaluations) + " in " + fixed(r.seconds, 2) + " s, CPU "
                                 + fixed(r.cpuSeconds, 2) + " s" + (r.converged ? " (converged)" : ""));
    const std::string sets = changedSets(start, matched, inst);
    job.printLine(std::cout, sets.empty() ? std::string("no parameter changed") : sets);

    // Only what this run makes new is taken away again should a later file fail.
    RunRecord made;
    if (!o.output.empty())
    {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.output));
        // Taken before writing, since the write creates the file.
        const bool existed = file.exists();
        if (!writeMatchedHit(file, matched, inst, kvexport::resolved(format, target.sampleRate),
                             processor.normalizeExports(), error))
            return kExitWriteFailed;
        if (!existed)
            made.addFile(file);
        job.printLine(std::cout, file.getFullPathName().toStdString());
    }
    if (!o.stateOut.empty())
    {
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(o.stateOut));
        const bool existed = file.exists();
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        // Replaces only under --force; otherwise a file taken since the early check makes the
        // write fail.
        const auto written = kvfiles::writeFile(file.getFullPathName().toStdString(), state.getData(), state.getSize(),
                                                o.force ? kvfiles::IfTaken::replace : kvfiles::IfTaken::fail);
        if (!written.ok)
        {
            error = written.taken ? "--state-out: " + o.stateOut + " already exists; --force replaces it" : written.error;
            // A taken name is bad input, as in the early check; any other failure is a write
            // failure.
            return written.taken ? kExitBadInput : kExitWriteFailed;
        }
        if (!existed)
            made.addFile(file);
        job.printLine(std::cout, file.getFullPathName().toStdString());
    }
    if (!o.saveKit.empty())
    {
        const juce::String name = juce::String::fromUTF8(o.saveKit.c_str());
        // Set before the state is taken so the kit's state carries this name; the --state-out
        // state above was taken before it.
        processor.setCurrentKitName(name);
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        juce::String problem;
        if (!kvkits::saveUserKit(name, state, o.force, problem))
        {
            error = problem.toStdString();
            return kExitWriteFailed;
        }
        job.printLine(std::cout, kvkits::userKitFile(name).getFullPathName().toStdString());
    }
    // Reached only when every requested file was written, so all of them are kept.
    made.keep();
    return kExitOk;
}

std::string matchHelp()
{
    // Built on a stream so the default seconds, the instrument list and the shared help texts are
    // put in where they are used.
    std::ostringstream s;
    s << "Usage: korvane-cli match TARGET [--inst NAME] " << kSoundUsage << "\n"
         "                         [--seconds S | --evals N] [--seed N] [-o OUT.wav]\n"
         "                         [--save-kit NAME] [--state-out FILE] [--force]\n"
         "                         [--no-normalize] [--rate HZ] [--bits 16|24|32]\n"
         "                         [--audio wav|aiff|flac] [--mono] [--quiet]\n"
         "\n"
         "Finds the settings of one instrument whose hit sounds closest to TARGET, a\n"
         "recorded drum one-shot (WAV, AIFF, FLAC, Ogg or MP3; 8 .. 384 kHz, any channel\n"
         "count; a long file is cut to its first hit). The sound given by --kit, --state\n"
         "and --set is the start: the search moves the instrument's sound and its\n"
         "drive, color and crush, and keeps its level, pan and room send, the master\n"
         "bus and the other instruments. It stops early once it has converged.\n"
         "\n"
         "Prints the distance, the nearest factory sound's distance and name, the\n"
         "evaluations, wall and CPU time, and every parameter the match changed as\n"
         "--set arguments on one line: \"korvane-cli render\" with the same sound\n"
         "options and that line renders the matched hit again, sample for sample.\n"
         "\n"
         "  --inst NAME        the instrument: " << instList() << "; without it, a short\n"
         "                     search on each picks the closest, and says why\n"
         "  --seconds S        time limit of the search (default " << kDefaultSeconds << ")\n"
         "  --evals N          an exact budget of N evaluations instead: the same seed\n"
         "                     gives the same result on any machine\n"
         "  --seed N           the search's seed, a whole number from 0 on (default 1)\n"
         "  -o, --output FILE  write the matched hit as the app's export renders a hit,\n"
         "                     at the target's rate and as stereo 24-bit WAV unless the\n"
         "                     options below (or a name ending in .aif, .aiff or .flac)\n"
         "                     say otherwise\n"
         "  --save-kit NAME    save the kit with the match as one of your kits (as\n"
         "                     save-kit does)\n"
         "  --state-out FILE   write the kit with the match as a state file\n"
         "  --force            let --save-kit and --state-out replace an existing file\n"
         "  --no-normalize     turn the export switch off: -o is not peak-normalised\n"
      << audioFormatHelp(RateChoice::offered, "the target's") <<
         "  --quiet            no progress line\n"
         "\n"
      << kSoundHelp
      << "\n"
         "While stderr is a terminal, a progress line shows the best distance so far\n"
         "(--quiet turns it off). Ctrl+C stops the search: nothing is written, and it\n"
         "exits with 130.\n"
      << kExitHelp;
    return s.str();
}

} // namespace kvcli
