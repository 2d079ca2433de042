// "korvane-cli generate": new sounds for an instrument, as "Randomize" or
// "Mutate" makes them, each as an audio file and its saved state.

#include "BatchCommands.h"

#include "AudioFormatOptions.h"
#include "CliCommon.h"
#include "KitSettings.h"
#include "Progress.h"
#include "SoundBatch.h"
#include "export/ExportNames.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <iostream>
#include <optional>
#include <sstream>

namespace kvcli
{

// Parses and checks every option before any processor exists, so bad input fails cheaply with
// kExitBadInput. It then fills a SoundBatch whose setSound callback makes each sound, and leaves
// the writing, folder and progress to writeSoundBatch.
int runGenerate(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withAudioFormat(withSound({ { "--inst", true, false }, { "--count", true, false },
                                                     { "--mutate", false, false }, { "--seed", true, false },
                                                     { "--out", true, false }, { "--no-normalize", false, false },
                                                     quietOptionDef() })),
                   a, error))
        return kExitBadInput;

    SoundBatch batch;
    if (!parseAudioFormat(a, RateChoice::offered, batch.format, error))
        return kExitBadInput;
    int inst = -1;
    int count = 0;
    if (!parseInstOption(a, true, inst, error))
        return kExitBadInput;
    // --count has no default, so its absence gets its own message before parseCount reads and
    // range-checks the value.
    if (!a.has("--count"))
    {
        error = "missing --count N";
        return kExitBadInput;
    }
    if (!parseCount(a, count, error))
        return kExitBadInput;

    std::optional<juce::int64> seed;
    if (a.has("--seed"))
    {
        long long s = 0;
        // Text such as "7.5" or "abc" is rejected here rather than truncated, so a given seed
        // always names exactly one batch.
        if (!parseInteger(a.value("--seed"), s))
        {
            error = "--seed: \"" + a.value("--seed") + "\" is not a whole number";
            return kExitBadInput;
        }
        seed = static_cast<juce::int64>(s);
    }
    const bool mutate = a.has("--mutate");

    // prepareSound applies --kit, --state and --set. --no-normalize comes after it, so it wins
    // over a normalize=on given through --set.
    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    processor.selected.store(inst);

    // SOUND, to start every sound of the batch from.
    std::vector<float> start;
    // Captured after the sound is prepared and the export switch is set. These are the processor's
    // normalised parameter values, which the lambda restores before each sound.
    for (auto* p : processor.getParameters())
        start.push_back(p->getValue());

    // Each sound's own seed comes from the batch seed, so the batch is
    // reproducible as a whole; without --seed every sound is seeded randomly.
    juce::Random seeds;
    // Without --seed this generator is never drawn from; each sound then gets an empty seed and
    // randomize or mutate chooses its own.
    if (seed.has_value())
        seeds.setSeed(*seed);

    batch.inst = inst;
    batch.count = count;
    // For example "Kick 20261213-101500"; the help describes how a clash is resolved.
    batch.folderName = juce::String(kv::instLabel(inst)) + " " + kvexport::timeStamp();
    batch.what = std::string(mutate ? "mutating " : "generating ") + std::string(kv::instLabel(inst));
    // The lambda captures by reference and ignores the sound index. It resets every changed
    // parameter to the starting values first, so each mutation steps from the prepared sound and
    // not from the previous sound of the batch. Parameters that already match are skipped, which
    // avoids notifying for them.
    batch.setSound = [&](int) {
        const auto& params = processor.getParameters();
        for (size_t k = 0; k < start.size(); ++k)
            if (params[static_cast<int>(k)]->getValue() != start[k])
                params[static_cast<int>(k)]->setValueNotifyingHost(start[k]);

        std::optional<juce::int64> soundSeed;
        // Seeds are drawn in call order: the first call takes the first draw, and so on. The same
        // --seed therefore repeats the batch only when setSound is called the same number of times
        // in the same order.
        if (seed.has_value())
            soundSeed = seeds.nextInt64();
        if (mutate)
            processor.mutate(inst, soundSeed);
        else
            processor.randomize(inst, soundSeed);
    };
    return writeSoundBatch(a, processor, batch, error);
}

// Builds the help text; the instrument list, kMaxCount and the shared sound, run and exit sections
// are filled in at call time.
std::string generateHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli generate " << kSoundUsage << "\n"
         "                            --inst NAME --count N [--mutate] [--seed S] [--out DIR]\n"
         "                            [--no-normalize] [--rate HZ] [--bits 16|24|32]\n"
         "                            [--audio wav|aiff|flac] [--mono] [--quiet]\n"
         "\n"
         "Makes N new sounds for one instrument, each as the app's \"Randomize\" makes it\n"
         "(or \"Mutate\", starting from the sound, with --mutate), and writes for sound i\n"
         "\"<Label> <i>.wav\" (\"Kick 01.wav\" ...) as the app exports it, and beside it\n"
         "\"<Label> <i>.korvane\", the whole state, which --state and the app's \"Load a\n"
         "saved state...\" open.\n"
         "\n"
         "Every run writes into a new folder of its own under DIR, \"<Label> <time stamp>\"\n"
         "(\"Kick 20261213-101500\", or \"Kick 20261213-101500 (2)\" when that exists), and\n"
         "prints the folder's path first, then each file's. No existing file is ever\n"
         "replaced; when a file cannot be written, the run's folder is removed again and\n"
         "everything else is left as it was. With the same --seed a run writes the same\n"
         "files again, in a new folder.\n"
         "\n"
         "  --inst NAME        the instrument: " << instList() << "\n"
         "  --count N          how many sounds, 1 .. " << kMaxCount << "\n"
         "  --mutate           small random steps from the sound instead of new sounds\n"
         "  --seed S           make the whole batch reproducible (default: random)\n"
         "  --out DIR          where the run's folder goes (default: the music folder / Korvane)\n"
         "  --no-normalize     turn the export switch off: no peak normalisation\n"
      << audioFormatHelp(RateChoice::offered) <<
         "  --quiet            no progress line\n"
         "\n"
      << kSoundHelp << kRunHelp << kExitHelp;
    return s.str();
}

} // namespace kvcli
