// "korvane-cli export": the app's exports (a hit, a round-robin folder, a kit
// folder) and the sampler instruments (SFZ, Hydrogen, DrumGizmo).

#include "BatchCommands.h"

#include "AudioFormatOptions.h"
#include "CliCommon.h"
#include "KitSettings.h"
#include "Progress.h"
#include "RunFiles.h"
#include "export/ExportNames.h"
#include "export/HitExport.h"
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

// What the export wrote into the staging folder (a file or a folder), moved
// to the same place under root, or to the first free name there; the run
// records it, and the folders it made on the way.
bool placeResult(const juce::File& staged, const StagingFolder& staging, const juce::File& root, RunRecord& made,
                 juce::File& placed, std::string& error)
{
    const juce::File target = root.getChildFile(staged.getRelativePathFrom(staging.folder()));
    const bool isFolder = staged.isDirectory();
    if (!made.makeFolders(target.getParentDirectory(), error) || !moveToFreeName(staged, target, placed, error))
        return false;
    if (isFolder)
        made.addTree(placed);
    else
        made.addFile(placed);
    return true;
}

// The export's messages name the files where they were going to be, not the
// staging folder they were written in first.
std::string withoutStaging(const juce::String& message, const StagingFolder& staging, const juce::File& root)
{
    return message.replace(staging.folder().getFullPathName(), root.getFullPathName()).toStdString();
}

// Sets up what every export shares: the processor with SOUND and
// --no-normalize, and the root folder, which must be able to hold the kit's
// own folders.
int prepareExport(const ParsedArgs& a, KorvaneProcessor& processor, juce::File& root, std::string& error)
{
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    if (const int code = chooseOutFolder(a, processor, root, error); code != kExitOk)
        return code;
    return checkKitNameStaysInside(processor.currentKitName(), root, error) ? kExitOk : kExitBadInput;
}

// Makes root (recording the folders made) and the staging folder in it, and
// points the processor's exports at the staging folder.
int startStaging(KorvaneProcessor& processor, const juce::File& root, RunRecord& made, StagingFolder& staging,
                 std::string& error)
{
    std::string why;
    if (!made.makeFolders(root, why) || !staging.make(root, why))
    {
        error = "cannot write the export under " + root.getFullPathName().toStdString() + ": " + why;
        return kExitWriteFailed;
    }
    processor.setExportRoot(staging.folder());
    return kExitOk;
}

int interrupted(std::string& error)
{
    error = "interrupted: nothing was written";
    return kExitInterrupted;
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
    if (!parseAudioFormat(a, RateChoice::offered, options.format, error))
        return kExitBadInput;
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
    juce::File root;
    if (const int code = prepareExport(a, processor, root, error); code != kExitOk)
        return code;
    options.normalize = processor.parameters.getRawParameterValue(kv::kNormalizeId)->load() > 0.5f;

    // Declared in this order so that the staging folder goes before the
    // record takes away the folders it was made in.
    CommandJob job(wantsProgress(a));
    RunRecord made;
    StagingFolder staging;
    if (const int code = startStaging(processor, root, made, staging, error); code != kExitOk)
        return code;

    // The export reports its own progress, and Ctrl+C stops it inside.
    const auto result = kvexport::exportInstrument(processor.currentKitParams(), processor.currentKitName(), format,
                                                   options, staging.folder(), kvexport::timeStamp(), &job.control());
    if (result.cancelled || job.interrupted())
        return interrupted(error);
    if (!result.ok())
    {
        error = withoutStaging(result.error, staging, root);
        return kExitWriteFailed;
    }
    juce::File folder;
    if (!placeResult(result.folder, staging, root, made, folder, error))
        return kExitWriteFailed;
    job.printLine(std::cout, folder.getFullPathName().toStdString());
    job.printLine(std::cout, folder.getChildFile(result.main.getRelativePathFrom(result.folder)).getFullPathName().toStdString());
    made.keep();
    return kExitOk;
}

} // namespace

int runExport(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withAudioFormat(withSound({ { "--inst", true, false }, { "--count", true, false },
                                                     { "--kit-folder", false, false }, { "--out", true, false },
                                                     { "--no-normalize", false, false }, { "--format", true, false },
                                                     { "--layers", true, false }, { "--round-robin", true, false },
                                                     quietOptionDef() })),
                   a, error))
        return kExitBadInput;
    if (a.has("--format") || a.has("--layers") || a.has("--round-robin"))
        return runInstrumentExport(a, error);
    kvexport::ExportFormat format;
    if (!parseAudioFormat(a, RateChoice::offered, format, error))
        return kExitBadInput;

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
    juce::File root;
    if (const int code = prepareExport(a, processor, root, error); code != kExitOk)
        return code;

    // The export writes into a staging folder of this run's own under the
    // root; once it is complete, what it wrote is moved into place: a single
    // hit or a round-robin folder into the kit's folder under the root, a kit
    // folder straight under the root. Should anything fail, or Ctrl+C stop
    // the run, exactly what this run made is taken away again.
    CommandJob job(wantsProgress(a));
    RunRecord made;
    StagingFolder staging;
    if (const int code = startStaging(processor, root, made, staging, error); code != kExitOk)
        return code;

    // The export reports its own progress ("Exporting Snare x8"), and Ctrl+C
    // stops it inside, within about one render.
    const auto exported = kitFolder ? kvexport::exportKit(processor.currentKitParams(), processor.currentKitName(),
                                                          staging.folder(), processor.normalizeExports(),
                                                          kvexport::timeStamp(), &job.control(), format)
                                    : kvexport::exportHit(processor.currentKitParams(), processor.currentKitName(), inst,
                                                          count, staging.folder(), processor.normalizeExports(),
                                                          kvexport::timeStamp(), &job.control(), format);
    const juce::File written = exported.written;
    if (exported.cancelled || job.interrupted())
        return interrupted(error);
    juce::File placed;
    if (written == juce::File() || !placeResult(written, staging, root, made, placed, error))
    {
        error = "cannot write the export under " + root.getFullPathName().toStdString()
                + (written == juce::File() ? std::string() : ": " + error);
        return kExitWriteFailed;
    }

    if (placed.isDirectory())
    {
        auto wavs = placed.findChildFiles(juce::File::findFiles, false, "*" + kvexport::extension(format.type));
        std::sort(wavs.begin(), wavs.end(), [](const juce::File& x, const juce::File& y) {
            return x.getFileName().compareNatural(y.getFileName()) < 0;
        });
        for (const auto& f : wavs)
            job.printLine(std::cout, f.getFullPathName().toStdString());
    }
    else
    {
        job.printLine(std::cout, placed.getFullPathName().toStdString());
    }
    made.keep();
    return kExitOk;
}

std::string exportHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli export " << kSoundUsage << "\n"
         "                          (--inst NAME [--count N] | --kit-folder) [--out DIR] [--no-normalize]\n"
         "                          [--rate HZ] [--bits 16|24|32] [--audio wav|aiff|flac] [--mono]\n"
         "                          [--quiet]\n"
         "\n"
         "Writes exactly the files the app's exports write (by default 48 kHz stereo\n"
         "24-bit WAV; the app's Format menu and the options below choose another\n"
         "format), and prints each one's path:\n"
         "  --inst NAME        one instrument (" << instList() << "): a single hit in the\n"
         "                     kit's folder, \"<Label> <time stamp>.wav\"\n"
         "  --count N          with N of 2 .. " << kMaxCount << ", a round-robin folder of N variations\n"
         "  --kit-folder       all six instruments in a new kit folder, as \"Export Kit\"\n"
         "  --out DIR          the export folder (default: the music folder / Korvane)\n"
         "  --no-normalize     turn the export switch off: no peak normalisation\n"
      << audioFormatHelp(RateChoice::offered) <<
         "  --quiet            no progress line\n"
         "\n"
         "       korvane-cli export " << kSoundUsage << "\n"
         "                          --format sfz|hydrogen|drumgizmo [--layers N] [--round-robin M]\n"
         "                          [--out DIR] [--no-normalize] [--rate HZ] [--bits 16|24|32]\n"
         "                          [--audio wav|aiff|flac] [--mono] [--quiet]\n"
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
         "  --rate, --bits, --audio, --mono  the samples' format, as above; the\n"
         "                     instrument's files name them with their extension, and\n"
         "                     SFZ players, Hydrogen and DrumGizmo read all three types\n"
         "\n"
      << kSoundHelp << kRunHelp << kExitHelp;
    return s.str();
}

} // namespace kvcli
