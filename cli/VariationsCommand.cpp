// "korvane-cli variations": a set of candidates around an instrument's sound,
// the same ones the editor's Variations panel shows for the same request
// (kv::gen::variations), each as a WAV file and its saved state.

#include "BatchCommands.h"

#include "AudioFormatOptions.h"
#include "CliCommon.h"
#include "KitSettings.h"
#include "Progress.h"
#include "SoundBatch.h"
#include "export/ExportNames.h"
#include "model/ParamLayout.h"
#include "model/Variations.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <iostream>
#include <sstream>

namespace kvcli
{

namespace
{

// Fills request from the options and keeps the request's defaults for options not given. It stops
// at the first bad value and puts its message in error. --mode is read before --amount so the
// amount check can see the chosen mode.
bool parseVariationRequest(const ParsedArgs& a, kv::gen::VariationRequest& request, std::string& error)
{
    if (a.has("--mode"))
    {
        const auto mode = kv::gen::modeFromName(a.value("--mode"));
        // Only mutate and fresh are accepted here. A name that modeFromName maps to breed gets the
        // same message as an unknown name.
        if (!mode.has_value() || *mode == kv::gen::VariationMode::breed)
        {
            error = "--mode: \"" + a.value("--mode") + "\" is not mutate or fresh";
            return false;
        }
        request.mode = *mode;
    }
    if (a.has("--amount"))
    {
        double amount = 0.0;
        // Both ends of the range are allowed: 0 and 1 pass, 0.5 passes, 1.2 and -0.1 are refused.
        if (!parseDouble(a.value("--amount"), amount) || amount < 0.0 || amount > 1.0)
        {
            error = "--amount: \"" + a.value("--amount") + "\" is not a number in 0 (subtle) .. 1 (wild)";
            return false;
        }
        // This runs after --mode has been read, so "--mode fresh --amount 0.3" is refused, while
        // an amount given with mutate is taken.
        if (request.mode == kv::gen::VariationMode::fresh)
        {
            error = "--amount sets how far mutate moves; fresh sounds take no amount";
            return false;
        }
        request.amount = static_cast<float>(amount);
    }
    // Each --lock value adds its group to the locks; a single unknown name fails the whole parse.
    for (const auto& name : a.values("--lock"))
    {
        const auto group = kv::gen::lockFromName(name);
        if (!group.has_value())
        {
            error = "--lock: \"" + name + "\" is not pitch, decay, tone or strip";
            return false;
        }
        request.locks.lock(*group);
    }
    // With --seed the same request gives the same candidates again; without it a random 64-bit
    // seed is drawn, and it is printed later so the run can be repeated.
    if (a.has("--seed"))
    {
        long long s = 0;
        if (!parseInteger(a.value("--seed"), s))
        {
            error = "--seed: \"" + a.value("--seed") + "\" is not a whole number";
            return false;
        }
        request.seed = static_cast<std::int64_t>(s);
    }
    else
    {
        request.seed = static_cast<std::int64_t>(juce::Random().nextInt64());
    }
    return true;
}

} // namespace

// Every input error is caught before the processor is built and returns kExitBadInput: options,
// audio format, instrument and count, the variation request, and --out. Only then is the sound
// applied and the batch written.
int runVariations(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withAudioFormat(withSound({ { "--inst", true, false }, { "--mode", true, false }, { "--amount", true, false },
                                     { "--lock", true, true }, { "--count", true, false }, { "--seed", true, false },
                                     { "--out", true, false }, { "--no-normalize", false, false },
                                     quietOptionDef() })),
                   a, error))
        return kExitBadInput;

    SoundBatch batch;
    if (!parseAudioFormat(a, RateChoice::offered, batch.format, error))
        return kExitBadInput;
    int inst = -1;
    // The count stays at the panel's default unless --count is given.
    int count = kv::gen::kVariationCount;
    if (!parseInstOption(a, true, inst, error) || (a.has("--count") && !parseCount(a, count, error)))
        return kExitBadInput;
    kv::gen::VariationRequest request;
    request.inst = static_cast<kv::Inst>(inst);
    if (!parseVariationRequest(a, request, error))
        return kExitBadInput;
    // --out is checked only after all the other options, so a bad option value is reported first.
    if (!a.has("--out"))
    {
        error = "missing --out DIR";
        return kExitBadInput;
    }

    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    // This is set after the sound is applied, so it overrides an export switch that a --state file
    // brought in.
    if (a.has("--no-normalize"))
        setNormalize(processor, false);

    // The candidates of the panel: from the start sound's positions as the
    // host holds them.
    const auto candidates = kv::gen::variations(request, processor.instrumentPositions(inst), count);
    // The seed is printed before writeSoundBatch prints the folder path.
    std::cout << "seed " << request.seed << "\n";

    const juce::String label(kv::instLabel(inst));
    batch.inst = inst;
    batch.count = count;
    // For example "Kick Variations " followed by the time stamp; writeSoundBatch makes this folder
    // new under --out.
    batch.folderName = label + " Variations " + kvexport::timeStamp();
    batch.what = "variation of " + label.toStdString();
    // The lambda captures processor, candidates, inst and label by reference; they all live until
    // writeSoundBatch returns below. It is called with i from 0 up to count - 1.
    batch.setSound = [&](int i) {
        // Every position of the instrument, kept and locked ones included,
        // so each candidate is exactly itself whatever came before it.
        processor.applyInstrumentPositions(inst, candidates[static_cast<size_t>(i)], "Use Variation " + label);
    };
    return writeSoundBatch(a, processor, batch, error);
}

// The default amount, the count limit and the default count are streamed from their constants, so
// the help text follows them when they change.
std::string variationsHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli variations --inst NAME " << kSoundUsage << "\n"
         "                              [--mode mutate|fresh] [--amount A] [--lock GROUP]...\n"
         "                              [--count N] [--seed S] --out DIR [--no-normalize]\n"
         "                              [--rate HZ] [--bits 16|24|32] [--audio wav|aiff|flac]\n"
         "                              [--mono] [--quiet]\n"
         "\n"
         "Makes the candidates the app's Variations panel shows for the same request,\n"
         "around the instrument's sound, and writes for candidate i (1, 2, ...)\n"
         "\"<Label> <i>.wav\" (\"Kick 01.wav\" ...) as the app exports it, and beside it\n"
         "\"<Label> <i>.korvane\", the whole state, which --state and the app's \"Load a\n"
         "saved state...\" open. It prints the seed first (so the run can be made\n"
         "again), then the path of the run's new folder under DIR, \"<Label> Variations\n"
         "<time stamp>\", then each file's. No existing file is ever replaced.\n"
         "\n"
         "  --inst NAME        the instrument: " << instList() << "\n"
         "  --mode M           mutate: steps from the sound (default); fresh: new\n"
         "                     sounds, as Generate makes them\n"
         "  --amount A         how far mutate moves, 0 (subtle) .. 1 (wild), default "
      << kv::gen::kDefaultAmount << "\n"
         "  --lock GROUP       keep a group's values: pitch, decay, tone or strip;\n"
         "                     repeatable\n"
         "  --count N          how many candidates, 1 .. " << kMaxCount << " (default " << kv::gen::kVariationCount << ")\n"
         "  --seed S           the set's seed, a whole number (default: random)\n"
         "  --out DIR          where the run's folder goes\n"
         "  --no-normalize     turn the export switch off: no peak normalisation\n"
      << audioFormatHelp(RateChoice::offered) <<
         "  --quiet            no progress line\n"
         "\n"
      << kSoundHelp << kRunHelp << kExitHelp;
    return s.str();
}

} // namespace kvcli
