/*
 * Turns the arguments after "render" into a RenderOptions, renders one hit from those options and
 * writes it as an audio file, and builds the command's help text. parseRenderOptions checks the
 * options one at a time and stops at the first problem, leaving a one-line reason in error.
 * runRender takes the sound's plain values from soundValues, renders with kv::renderHit, derives
 * the file format and gain, and writes the file. It returns kExitBadInput, kExitWriteFailed or
 * kExitOk. kMaxSeconds is used both for the range check and for the help text, so the two always
 * agree.
 */
#include "RenderCommand.h"

#include "Args.h"
#include "model/Presets.h"
#include "render/RenderHit.h"

#include <algorithm>
#include <sstream>

namespace kvcli
{

namespace
{

// Accepted ranges of the render settings. Rates outside 8 kHz .. 384 kHz are
// not audio rates the engine's filters are meant for; a hit longer than a
// minute is not a drum sample.
constexpr double kMaxSeconds = 60.0;

// The table is built on the first call and reused afterwards: the sound options first, then
// render's own, then the audio format options, concatenated in that order.
const std::vector<OptionDef>& renderOptionDefs()
{
    // A lambda-initialised function-local static, so the list is built exactly once, even when the
    // first calls come from several threads at the same time.
    static const std::vector<OptionDef> defs = [] {
        std::vector<OptionDef> list = soundOptionDefs();
        // Both -o and --output are listed so that either spelling parses; parseOutputOption then
        // refuses a command line that gives both.
        const std::vector<OptionDef> own = {
        { "--inst", true, false },
        { "--velocity", true, false },
        { "--seed", true, false },
        { "--humanize", false, false },
        { "--max-seconds", true, false },
        { "--no-normalize", false, false },
        { "-o", true, false },
        { "--output", true, false },
        };
        list.insert(list.end(), own.begin(), own.end());
        const auto format = audioFormatOptionDefs();
        list.insert(list.end(), format.begin(), format.end());
        return list;
    }();
    return defs;
}

} // namespace

bool parseOutputOption(const ParsedArgs& a, std::string& output, std::string& error)
{
    // Neither spelling given: the output is required, so this fails before the value is read.
    if (!a.has("-o") && !a.has("--output"))
    {
        error = "missing -o OUT.wav";
        return false;
    }
    // Both spellings given fails even when they name the same file, so there is never a question
    // of which one wins.
    if (a.has("-o") && a.has("--output"))
    {
        error = "give the output file once, with -o or --output";
        return false;
    }
    // Exactly one spelling is present here, so this reads whichever was given: "-o hit.wav" sets
    // output to "hit.wav".
    output = a.has("-o") ? a.value("-o") : a.value("--output");
    // An explicitly empty value such as -o "" passes the presence checks above, so it has to be
    // caught here.
    if (output.empty())
    {
        error = "-o: the output file name is empty";
        return false;
    }
    return true;
}

bool parseRenderOptions(const std::vector<std::string>& args, RenderOptions& out, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, renderOptionDefs(), a, error))
        return false;

    // --inst is checked before the sound and format options, so a missing instrument is the error
    // reported even when other options are also wrong.
    if (!a.has("--inst"))
    {
        error = "missing --inst (one of " + instList() + ")";
        return false;
    }
    if (!findInst(a.value("--inst"), out.inst))
    {
        error = "unknown instrument \"" + a.value("--inst") + "\" (one of " + instList() + ")";
        return false;
    }

    // parseSound resets out.sound first, so on failure it holds a partly filled Sound that must
    // not be used.
    if (!parseSound(a, out.sound, error))
        return false;

    if (!parseAudioFormat(a, RateChoice::any, out.format, error))
        return false;

    // Without --velocity, out.velocity keeps the default from RenderOptions.
    if (a.has("--velocity"))
    {
        double v = 0.0;
        if (!parseDouble(a.value("--velocity"), v))
        {
            error = "--velocity: \"" + a.value("--velocity") + "\" is not a number";
            return false;
        }
        // The bounds are inclusive: 0 and 1 are accepted, and "1.5" or "-0.1" are rejected with
        // the text as typed.
        if (v < 0.0 || v > 1.0)
        {
            error = "--velocity: " + a.value("--velocity") + " is outside 0 .. 1";
            return false;
        }
        out.velocity = static_cast<float>(v);
    }

    if (a.has("--seed"))
    {
        long long seed = 0;
        // 4294967295 is the largest value a 32-bit unsigned holds. A negative seed such as "-1",
        // or a larger one, is rejected here instead of wrapping in the cast below.
        if (!parseInteger(a.value("--seed"), seed) || seed < 0 || seed > 4294967295LL)
        {
            error = "--seed: \"" + a.value("--seed") + "\" is not a whole number in 0 .. 4294967295";
            return false;
        }
        out.seed = static_cast<unsigned>(seed);
    }

    out.humanize = a.has("--humanize");

    if (a.has("--max-seconds"))
    {
        double s = 0.0;
        if (!parseDouble(a.value("--max-seconds"), s))
        {
            error = "--max-seconds: \"" + a.value("--max-seconds") + "\" is not a number";
            return false;
        }
        // The negated form also rejects a NaN, should parseDouble yield one, because every
        // comparison with NaN is false. 0 is rejected, 60 is accepted, and 60.5 is rejected.
        if (!(s > 0.0 && s <= kMaxSeconds))
        {
            error = "--max-seconds: " + a.value("--max-seconds") + " is outside 0 (exclusive) .. "
                    + formatNumber(static_cast<float>(kMaxSeconds));
            return false;
        }
        out.maxSeconds = static_cast<float>(s);
    }

    // Normalising is on unless --no-normalize is given. runRender also honours a normalize=off
    // that comes from the sound.
    out.normalize = !a.has("--no-normalize");

    // The output is read last. chooseOutputType may then set out.format's file type from the
    // output name's extension, or report a conflict with --audio.
    if (!parseOutputOption(a, out.output, error))
        return false;
    return chooseOutputType(a, out.output, out.format, error);
}

int runRender(const RenderOptions& options, std::string& error)
{
    HostValues values;
    bool normalize = true;
    // soundValues can also turn normalize off, through normalize=off in --set or through a stored
    // state, and any failure there is bad input.
    if (!soundValues(options.sound, values, normalize, error))
        return kExitBadInput;
    // The snapshot holds the plain engine values, which are handed to the renderer unchanged.
    const kv::KitParams params = values.snapshot();
    const kv::Rendered hit = kv::renderHit(params, options.inst, static_cast<float>(options.format.rate),
                                           options.velocity, options.maxSeconds, options.humanize, options.seed);
    const kvexport::AudioFileFormat file = kvexport::fileFormat(options.format, params, kv::instIndex(options.inst));
    // Both switches must be on to normalise. Either --no-normalize or the sound's normalize=off
    // alone writes the samples with a gain of 1.
    const float gain = options.normalize && normalize ? normalisingGain(hit, file.channels) : 1.0f;
    // Only a write failure maps to kExitWriteFailed; everything before this point reports bad
    // input.
    if (!writeAudioFile(options.output, hit, file, gain, error))
        return kExitWriteFailed;
    return kExitOk;
}

std::string renderHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli render --inst NAME [--kit KIT] [--state FILE] [--set ID=VALUE]...\n"
         "                          [--rate HZ] [--velocity V] [--seed N] [--humanize]\n"
         "                          [--max-seconds S] [--bits 16|24|32] [--audio wav|aiff|flac]\n"
         "                          [--mono] [--no-normalize] -o OUT.wav\n"
         "\n"
         "Renders one hit of one instrument on a private kit, the way the plug-in's\n"
         "export does, and writes it as an audio file without metadata (stereo WAV\n"
         "unless the options or the file's name say otherwise).\n"
         "\n"
         "  --inst NAME        instrument: " << instList() << "\n"
         "  --kit KIT          factory kit by name or program number (below); applied like a\n"
         "                     program change: every parameter at its default, then the kit's\n"
         "                     values. Without --kit every parameter is at its default.\n"
         "                     One of your kits (korvane-cli kits) is taken as a --state\n"
         "                     file is; factory kit names come first, numbers last.\n"
         "  --state FILE       start from a saved state (the app's \"Save current state...\",\n"
         "                     or a .korvane file from generate): its stored values, each\n"
         "                     limited to its range; a missing value is the default\n"
         "  --set ID=VALUE     set a parameter after the kit and state: a number in its own\n"
         "                     unit (below) or a value text as the app shows it, such as\n"
         "                     kick_decay=300ms, snare_pan=\"30 L\", tom_blend=nat,\n"
         "                     kick_drive=40%. May be repeated; applies in order. A value\n"
         "                     outside the parameter's range is an error. \"outGain\" is in\n"
         "                     dB; \"clap_bursts\" is rounded to a whole number;\n"
         "                     normalize=off has the effect of --no-normalize.\n"
         "                     The values go to the engine exactly as given; export and\n"
         "                     generate instead pass them through the host parameters.\n"
         "  --velocity V       hit velocity, 0 .. 1 (default 1)\n"
         "  --seed N           random seed, 0 .. 4294967295 (default 1)\n"
         "  --humanize         apply the kit's humanize amount (default: off)\n"
         "  --max-seconds S    longest render in seconds, up to " << kMaxSeconds << " (default 6); a hit\n"
         "                     ends earlier once it has died away\n"
      << audioFormatHelp(RateChoice::any) <<
         "  --no-normalize     write the samples as rendered; by default the hit is\n"
         "                     peak-normalised to -0.3 dBFS when its peak is above 0.0001\n"
         "  -o, --output FILE  the file to write; it appears only once complete, and an\n"
         "                     existing file is replaced only by a complete one. Without\n"
         "                     --audio a name ending in .aif, .aiff or .flac writes that\n"
         "                     type; with it, the name may not name another type\n"
         "\n"
         "Exit status: 0 on success, 2 for bad usage or input, 1 when the file cannot be\n"
         "written. Errors are reported on one line on stderr.\n"
         "\n"
         "Factory kits:\n";
    // The number printed is the kit's index in kitPresets, listed from 0.
    const auto& kits = kv::kitPresets();
    for (size_t i = 0; i < kits.size(); ++i)
        s << "  " << i << "  " << kits[i].name << "\n";

    s << "\nParameters (ID  range  default):\n";
    const auto& defs = kv::kitDefs();
    // Starting at -1, which no group index equals, guarantees that a header is printed before the
    // first parameter.
    int lastInst = -1;
    for (const auto& p : hostParams())
    {
        // Slots below kNumInstSlots belong to instrument slot / kSlotsPerInst, so slot 2 *
        // kSlotsPerInst + 3 falls under instrument 2. Every other slot maps to kNumInsts, which
        // prints as "Master bus".
        const int inst = p.slot < kv::kNumInstSlots ? p.slot / kv::kSlotsPerInst : kv::kNumInsts;
        // A header is printed each time the group changes, so each instrument appears under a
        // single header only while hostParams keeps its parameters adjacent.
        if (inst != lastInst)
        {
            s << "  " << (inst < kv::kNumInsts ? defs[static_cast<size_t>(inst)].label : "Master bus") << "\n";
            lastInst = inst;
        }
        std::string line = "    " + p.id;
        // Pads the id column to 24 characters and always leaves at least one space: "
        // kick_decay" (14 characters) becomes 24, while a 30-character line gains just one space.
        line.resize(std::max<size_t>(line.size() + 1, 24), ' ');
        // A parameter without a unit prints its range with no trailing unit text.
        const std::string unit = std::string(p.unit).empty() ? "" : " " + std::string(p.unit);
        s << line << formatNumber(p.min) << " .. " << formatNumber(p.max) << unit << "  (" << formatNumber(p.def)
          << (p.whole ? ", whole numbers" : "") << ")\n";
    }
    return s.str();
}

} // namespace kvcli
