// "korvane-cli export": the app's exports (a hit, a round-robin folder, a kit
// folder) and the sampler instruments (SFZ, Hydrogen, DrumGizmo).

#include "BatchCommands.h"

#include "CliCommon.h"
#include "KitSettings.h"
#include "Progress.h"
#include "RunFiles.h"
#include "export/SamplerExport.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <iostream>
#include <sstream>

namespace kvcli
{

namespace
{

// "--layers N" or "--round-robin M": a whole number in 1 .. max, or fallback when absent.
bool parseSamplerCount(const ParsedArgs& a, const char* option, int max, int fallback, int& n, std::string& error)
{
    n = fallback;
    if (!a.has(option))
        return true;
    long long v = 0;
    if (!parseInteger(a.value(option), v) || v < 1 || v > max)
    {
        error = std::string(option) + ": \"" + a.value(option) + "\" is not a whole number in 1 .. " + std::to_string(max);
        return false;
    }
    n = static_cast<int>(v);
    return true;
}

// export --format: the kit as a sampler instrument in a new folder under --out.
int runInstrumentExport(const ParsedArgs& a, std::string& error)
{
    if (!a.has("--format"))
    {
        error = "--layers and --round-robin need --format sfz|hydrogen|drumgizmo";
        return kExitBadInput;
    }
    if (a.has("--inst") || a.has("--count") || a.has("--kit-folder"))
    {
        error = "--format exports the whole kit; give it without --inst, --count and --kit-folder";
        return kExitBadInput;
    }
    kvexport::Format format {};
    if (!kvexport::parseFormat(juce::String(a.value("--format")), format))
    {
        error = "--format: \"" + a.value("--format") + "\" is not sfz, hydrogen or drumgizmo";
        return kExitBadInput;
    }
    kvexport::InstrumentOptions options;
    if (!parseSamplerCount(a, "--layers", kvexport::kMaxLayers, kvexport::kDefaultLayers, options.layers, error)
        || !parseSamplerCount(a, "--round-robin", kvexport::kMaxRoundRobins, kvexport::kDefaultRoundRobins,
                              options.roundRobins, error))
        return kExitBadInput;
    if (const juce::String why = kvexport::checkOptions(format, options); why.isNotEmpty())
    {
        error = why.toStdString();
        return kExitBadInput;
    }

    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    options.normalize = processor.parameters.getRawParameterValue(kv::kNormalizeId)->load() > 0.5f;

    juce::File out;
    if (const int code = chooseOutFolder(a, processor, out, error); code != kExitOk)
        return code;
    std::vector<juce::File> createdAbove;
    if (!createFolders(out, createdAbove, error))
        return kExitWriteFailed;
    if (stderrIsTerminal())
        std::cerr << "exporting a " << kvexport::formatName(format) << " instrument...\n";
    const auto result = kvexport::exportInstrument(processor.currentKitParams(), processor.currentKitName(), format,
                                                   options, out, KorvaneProcessor::timeStamp());
    if (!result.ok())
    {
        removeCreated(createdAbove);
        error = result.error.toStdString();
        return kExitWriteFailed;
    }
    std::cout << result.folder.getFullPathName() << "\n" << result.main.getFullPathName() << "\n";
    return kExitOk;
}

} // namespace

int runExport(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withSound({ { "--inst", true, false }, { "--count", true, false },
                                     { "--kit-folder", false, false }, { "--out", true, false },
                                     { "--no-normalize", false, false }, { "--format", true, false },
                                     { "--layers", true, false }, { "--round-robin", true, false } }),
                   a, error))
        return kExitBadInput;
    if (a.has("--format") || a.has("--layers") || a.has("--round-robin"))
        return runInstrumentExport(a, error);

    const bool kitFolder = a.has("--kit-folder");
    int inst = -1;
    int count = 1;
    if (kitFolder && (a.has("--inst") || a.has("--count")))
    {
        error = "--kit-folder exports every instrument; give it without --inst and --count";
        return kExitBadInput;
    }
    if (!kitFolder && !a.has("--inst"))
    {
        error = "missing --inst (one of " + instList() + ") or --kit-folder";
        return kExitBadInput;
    }
    if (!kitFolder && (!parseInstOption(a, true, inst, error) || (a.has("--count") && !parseCount(a, count, error))))
        return kExitBadInput;

    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);

    juce::File root;
    if (const int code = chooseOutFolder(a, processor, root, error); code != kExitOk)
        return code;

    // A single hit or a round-robin folder goes into the kit's folder under
    // the root, a kit folder straight under the root. Whatever this run adds
    // there is removed again should any file fail.
    const juce::File kitDir = root.getChildFile(juce::File::createLegalFileName(processor.currentKitName()));
    const bool rootExisted = root.isDirectory();
    const bool kitDirExisted = kitDir.isDirectory();
    const auto rootBefore = entriesOf(root);
    const auto kitDirBefore = entriesOf(kitDir);

    const int files = kitFolder ? kv::kNumInsts : count;
    if (stderrIsTerminal())
        std::cerr << "exporting " << files << (files == 1 ? " file" : " files") << "...\n";

    const juce::File written = kitFolder ? processor.exportKit() : processor.exportHit(inst, count);
    if (written == juce::File())
    {
        if (!kitFolder)
            removeNewEntries(kitDir, kitDirBefore, kitDirExisted);
        removeNewEntries(root, rootBefore, rootExisted);
        error = "cannot write the export under " + root.getFullPathName().toStdString();
        return kExitWriteFailed;
    }

    if (written.isDirectory())
    {
        auto wavs = written.findChildFiles(juce::File::findFiles, false, "*.wav");
        std::sort(wavs.begin(), wavs.end(), [](const juce::File& x, const juce::File& y) {
            return x.getFileName().compareNatural(y.getFileName()) < 0;
        });
        for (const auto& f : wavs)
            std::cout << f.getFullPathName() << "\n";
    }
    else
    {
        std::cout << written.getFullPathName() << "\n";
    }
    return kExitOk;
}

std::string exportHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli export " << kSoundUsage << "\n"
         "                          (--inst NAME [--count N] | --kit-folder) [--out DIR] [--no-normalize]\n"
         "\n"
         "Writes exactly the files the app's exports write, 48 kHz stereo 24-bit WAV, and\n"
         "prints each one's path:\n"
         "  --inst NAME        one instrument (" << instList() << "): a single hit in the\n"
         "                     kit's folder, \"<Label> <time stamp>.wav\"\n"
         "  --count N          with N of 2 .. " << kMaxCount << ", a round-robin folder of N variations\n"
         "  --kit-folder       all six instruments in a new kit folder, as \"Export Kit\"\n"
         "  --out DIR          the export folder (default: the music folder / Korvane)\n"
         "  --no-normalize     turn the export switch off: no peak normalisation\n"
         "\n"
         "       korvane-cli export " << kSoundUsage << "\n"
         "                          --format sfz|hydrogen|drumgizmo [--layers N] [--round-robin M]\n"
         "                          [--out DIR] [--no-normalize]\n"
         "\n"
         "Writes the kit as a sampler instrument into a new folder under DIR, \"<Kit>\n"
         "<Format> <time stamp>\", and prints the folder's path, then the instrument's\n"
         "file (the .sfz, the .h2drumkit or DrumGizmo's drumkit.xml). Every note of\n"
         "the note map plays its drum (the tom at its six pitches); the closed hat\n"
         "cuts the open hat. With \"normalize\" on, the whole kit is scaled by one\n"
         "factor so its loudest sample peaks at -0.3 dBFS; the layers keep their levels.\n"
         "  --format F         sfz: a .sfz file and its samples/ folder; hydrogen: a\n"
         "                     drumkit folder and the .h2drumkit Hydrogen installs;\n"
         "                     drumgizmo: drumkit.xml, one instrument file per drum\n"
         "                     and midimap.xml\n"
         "  --layers N         velocity layers per drum, 1 .. " << kvexport::kMaxLayers << " (default " << kvexport::kDefaultLayers << ")\n"
         "  --round-robin M    variations per layer, 1 .. " << kvexport::kMaxRoundRobins << " (default " << kvexport::kDefaultRoundRobins << "),\n"
         "                     made as Export x8 makes them; Hydrogen takes at most\n"
         "                     " << kvexport::kHydrogenMaxSamples << " samples per drum (N x M)\n"
         "\n"
      << kSoundHelp << kExitHelp;
    return s.str();
}

} // namespace kvcli
