/*
 * Implements the kits, save-kit, show, export and generate commands and their help texts. Each run
 * function parses its options, with the shared SOUND options first via withSound. It builds a
 * fresh KorvaneProcessor, applies the sound through prepare, then prints parameters or writes
 * files. It returns kExitOk, kExitBadInput or kExitWriteFailed, with a one-line reason in error.
 * Writing commands choose a root with chooseOutFolder and record what they create: entriesOf
 * snapshots, createFolders lists or a run folder of their own. A failed write then removes only
 * what this run added. Paths go to stdout; progress goes to stderr, and only when stderr is a
 * terminal.
 */
#include "BatchCommands.h"

#include "RenderCommand.h"
#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "export/SamplerExport.h"
#include "files/SafeWrite.h"
#include "Sound.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"
#include "processor/UserKits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace kvcli
{

namespace
{

// Largest --count: a round-robin folder or a batch of sounds of this many
// files is already far more than a sample pack needs.
constexpr long long kMaxCount = 999;

// Shared usage fragment for the SOUND options, inserted into every command's usage line and into
// save-kit's missing-name error.
const char* const kSoundUsage = "[--kit KIT] [--state FILE] [--set ID=VALUE]...";

const char* const kSoundHelp =
    "  --kit KIT          start from a factory kit (name or program number), chosen\n"
    "                     as a host changes the program, or from one of your kits\n"
    "                     (saved with save-kit), loaded as a saved state; a factory\n"
    "                     kit's name comes first, a program number last. korvane-cli\n"
    "                     kits lists them all.\n"
    "  --state FILE       then load a saved state, as a host restores a project: the\n"
    "                     app's \"Save current state...\" file or a .korvane file from\n"
    "                     generate. A file that is not a state is an error.\n"
    "  --set ID=VALUE     then change a parameter as a host does: a number in its unit\n"
    "                     or a value text as the app shows it (kick_decay=300ms,\n"
    "                     snare_pan=\"30 L\", tom_blend=nat, kick_drive=40%);\n"
    "                     normalize=on|off sets the export switch. Repeatable, in order.\n"
    "                     korvane-cli render --help lists every id with its range.\n";

const char* const kExitHelp =
    "\n"
    "Exit status: 0 on success, 2 for bad usage or input, 1 when a file cannot be\n"
    "written. Errors are reported on one line on stderr.\n";

// The SOUND definitions come first and the command's own follow. parseArgs keeps the last match,
// so a command option sharing a SOUND name would take its place.
std::vector<OptionDef> withSound(std::vector<OptionDef> own)
{
    std::vector<OptionDef> defs = soundOptionDefs();
    defs.insert(defs.end(), own.begin(), own.end());
    return defs;
}

bool parseInstOption(const ParsedArgs& a, bool required, int& inst, std::string& error)
{
    // inst stays -1 on every path that does not find an instrument; runShow reads -1 as "all
    // instruments".
    inst = -1;
    if (!a.has("--inst"))
    {
        if (required)
            error = "missing --inst (one of " + instList() + ")";
        // An absent --inst succeeds with inst -1 when it is optional and fails when it is
        // required.
        return !required;
    }
    kv::Inst i {};
    if (!findInst(a.value("--inst"), i))
    {
        error = "unknown instrument \"" + a.value("--inst") + "\" (one of " + instList() + ")";
        return false;
    }
    inst = static_cast<int>(i);
    return true;
}

bool parseCount(const ParsedArgs& a, int& count, std::string& error)
{
    long long n = 0;
    // An absent --count reads as an empty value, which parseInteger refuses, so callers check has
    // first when the option may be left out. For example, "0" and "1000" both fail the 1 .. 999
    // range.
    if (!parseInteger(a.value("--count"), n) || n < 1 || n > kMaxCount)
    {
        error = "--count: \"" + a.value("--count") + "\" is not a whole number in 1 .. " + std::to_string(kMaxCount);
        return false;
    }
    count = static_cast<int>(n);
    return true;
}

// The folder named by --out, or the processor's export root (the user's
// music folder / "Korvane"). A path that exists but is no folder cannot take
// any file: exit 1.
int chooseOutFolder(const ParsedArgs& a, KorvaneProcessor& processor, juce::File& folder, std::string& error)
{
    if (a.has("--out"))
    {
        // An empty --out is refused as bad input (exit 2) rather than resolved against the working
        // directory.
        if (a.value("--out").empty())
        {
            error = "--out: the folder name is empty";
            return kExitBadInput;
        }
        folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(a.value("--out")));
    }
    else
    {
        folder = processor.getExportRoot();
    }
    // A folder that does not exist yet is accepted; the callers create it. Only an existing path
    // that is not a folder is a write failure.
    if (folder.exists() && !folder.isDirectory())
    {
        error = "cannot write into " + folder.getFullPathName().toStdString() + ": it is not a folder";
        return kExitWriteFailed;
    }
    // Stored on the processor as well as returned, so its export root is the folder chosen here.
    processor.setExportRoot(folder);
    return kExitOk;
}

// What exists now in a folder (not below it).
std::set<std::string> entriesOf(const juce::File& folder)
{
    std::set<std::string> names;
    // Only the top level is listed, and hidden entries are skipped, so removeNewEntries neither
    // sees nor removes a new hidden entry.
    if (folder.isDirectory())
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false))
            names.insert(f.getFullPathName().toStdString());
    return names;
}

// Removes what appeared in folder since before was taken, and folder itself
// when it did not exist before and is empty now.
void removeNewEntries(const juce::File& folder, const std::set<std::string>& before, bool folderExisted)
{
    // Each entry absent from before is deleted with everything below it. Entries that existed
    // before are left alone, even if this run wrote inside them.
    for (const auto& name : entriesOf(folder))
        if (before.count(name) == 0)
            std::filesystem::remove_all(std::filesystem::path(name));
    // The folder itself goes only when this run created it and no visible entry remains in it.
    if (!folderExisted && folder.isDirectory() && folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles) == 0)
        folder.deleteRecursively();
}

bool stderrIsTerminal()
{
    // isatty returns 1 only for a terminal, so stderr piped or redirected to a file gets no
    // progress line.
    return isatty(STDERR_FILENO) == 1;
}

// "[2/8]" on the terminal's last line, below the files printed so far;
// only when stderr is a terminal.
void showProgress(int done, int total)
{
    if (stderrIsTerminal())
        std::cerr << "\r[" << done << "/" << total << "]" << std::flush;
}

// Erases the progress line, before a file name is printed and at the end.
void clearProgress()
{
    if (stderrIsTerminal())
        std::cerr << "\r\033[K" << std::flush;
}

// Creates folder and its missing ancestors. created receives the folders
// this made, deepest first, for removeCreated.
bool createFolders(const juce::File& folder, std::vector<juce::File>& created, std::string& error);

// Removes the folders createFolders made, as far as they are empty again.
void removeCreated(const std::vector<juce::File>& created)
{
    // created is deepest first, so each rmdir finds its child already gone. A folder that still
    // holds anything makes rmdir fail, and the folder stays.
    for (const auto& f : created)
        ::rmdir(f.getFullPathName().toRawUTF8()); // rmdir takes only an empty folder
}

bool createFolders(const juce::File& folder, std::vector<juce::File>& created, std::string& error)
{
    created.clear();
    // Walks up from folder while the path is missing, and stops at the filesystem root, which is
    // its own parent. With /a existing, /a/b/c records /a/b/c, then /a/b.
    for (juce::File f = folder; !f.exists() && f != f.getParentDirectory(); f = f.getParentDirectory())
        created.push_back(f);
    // createDirectory also makes the missing ancestors. The isDirectory check also catches a
    // result that reports success without leaving a folder at the path.
    const juce::Result made = folder.createDirectory();
    if (made.failed() || !folder.isDirectory())
    {
        // Whatever part of the chain was made is removed again, deepest first, before the error is
        // reported.
        removeCreated(created);
        error = "cannot create the folder " + folder.getFullPathName().toStdString()
                + (made.failed() ? ": " + made.getErrorMessage().toStdString() : std::string());
        return false;
    }
    return true;
}

// A new, empty folder of this run's own: target, or the first free name after
// it by the exports' rule ("Kick 20261213-101500 (2)"). mkdir decides which
// name is free, so two runs started in the same second never share a folder.
bool createRunFolder(const juce::File& target, juce::File& folder, std::string& error)
{
    std::string made;
    // makeNewFolder picks the name by creating it, so the folder returned is new and empty and
    // belongs to this run alone.
    if (!kvfiles::makeNewFolder(target.getFullPathName().toStdString(), made, error))
        return false;
    folder = juce::File(juce::String(made));
    return true;
}

// Writes data as a new file, complete or absent, through the one file writer;
// nothing already there is replaced.
bool writeFileWhole(const juce::File& file, const juce::MemoryBlock& data)
{
    // IfTaken::fail turns an existing file into an error. A name already taken in the run folder
    // then fails the run instead of being overwritten.
    return kvfiles::writeFile(file.getFullPathName().toStdString(), data.getData(), data.getSize(),
                              kvfiles::IfTaken::fail)
        .ok;
}

std::string quoteValue(const juce::String& text)
{
    return "\"" + text.toStdString() + "\"";
}

// Plain value of a parameter in its unit, as "0.55 s", "-6 dB" or "on".
std::string plainText(juce::AudioProcessorParameter& p)
{
    // Either cast can fail for another kind of parameter, and every use below checks for null.
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(&p);
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&p);
    // The export switch prints as on or off; a normalised value above 0.5 counts as on.
    if (withId != nullptr && withId->paramID == kv::kNormalizeId)
        return p.getValue() > 0.5f ? "on" : "off";
    float v = ranged != nullptr ? ranged->convertFrom0to1(p.getValue()) : p.getValue();
    // The host holds a value to float precision of its normalised position, so
    // a plain 0 dB can come back as 1.9e-06 dB; such a residue is printed as 0.
    if (ranged != nullptr && std::fabs(v) < 1e-6f * ranged->getNormalisableRange().getRange().getLength())
        v = 0.0f;
    const HostParam* hp = withId != nullptr ? findHostParam(withId->paramID.toStdString()) : nullptr;
    // No HostParam, or one with an empty unit, adds no unit suffix.
    const std::string unit = hp != nullptr && std::string(hp->unit).size() > 0 ? " " + std::string(hp->unit) : "";
    return formatNumber(v) + unit;
}

void printParameter(std::ostream& out, juce::AudioProcessorParameter& p)
{
    auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&p);
    std::string line = "  " + (withId != nullptr ? withId->paramID.toStdString() : std::string("?"));
    // Pads the id column to 22 characters and the value column to 14. A longer id or value keeps
    // at least two spaces after it, so the columns never run together.
    line.resize(std::max<size_t>(line.size() + 2, 22), ' ');
    std::string value = plainText(p);
    value.resize(std::max<size_t>(value.size() + 2, 14), ' ');
    out << line << value << quoteValue(p.getCurrentValueAsText()) << "\n";
}

// A processor with SOUND applied; false with the reason on bad input.
bool prepare(KorvaneProcessor& processor, const ParsedArgs& a, std::string& error)
{
    Sound sound;
    // Stops at the first failure, so a sound that does not parse is never applied to the
    // processor.
    return parseSound(a, sound, error) && applySound(processor, sound, error);
}

void setNormalize(KorvaneProcessor& processor, bool on)
{
    Assignment a;
    a.normalize = on;
    setParameter(processor, a);
}

// "--layers N" or "--round-robin M": a whole number in 1 .. max, or fallback when absent.
bool parseSamplerCount(const ParsedArgs& a, const char* option, int max, int fallback, int& n, std::string& error)
{
    // n holds fallback whenever the option is absent. After a failed parse it may hold the
    // fallback still, but the caller stops then.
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
    // runExport comes here for --layers or --round-robin alone too. This is where using them
    // without --format is reported.
    if (!a.has("--format"))
    {
        error = "--layers and --round-robin need --format sfz|hydrogen|drumgizmo";
        return kExitBadInput;
    }
    // Checked before the format name is parsed, so mixing the two kinds of export is reported
    // first.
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
    // checkOptions judges the format and the counts together. An example is Hydrogen's per-drum
    // limit on layers times round-robins, named in the help text.
    if (const juce::String why = kvexport::checkOptions(format, options); why.isNotEmpty())
    {
        error = why.toStdString();
        return kExitBadInput;
    }

    KorvaneProcessor processor;
    if (!prepare(processor, a, error))
        return kExitBadInput;
    // Applied after SOUND, so --no-normalize overrides normalize=on coming from --set or a loaded
    // state.
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    // Read from the raw parameter after SOUND and --no-normalize. A value above 0.5 means the
    // whole kit is scaled.
    options.normalize = processor.parameters.getRawParameterValue(kv::kNormalizeId)->load() > 0.5f;

    juce::File out;
    if (const int code = chooseOutFolder(a, processor, out, error); code != kExitOk)
        return code;
    std::vector<juce::File> createdAbove;
    // The root is created here because exportInstrument writes its new folder under it. The
    // folders made are recorded so that a failure can remove them again.
    if (!createFolders(out, createdAbove, error))
        return kExitWriteFailed;
    if (stderrIsTerminal())
        std::cerr << "exporting a " << kvexport::formatName(format) << " instrument...\n";
    const auto result = kvexport::exportInstrument(processor.currentKitParams(), processor.currentKitName(), format,
                                                   options, out, kvexport::timeStamp());
    if (!result.ok())
    {
        // Removes the folders made above, as far as rmdir finds them empty.
        removeCreated(createdAbove);
        error = result.error.toStdString();
        return kExitWriteFailed;
    }
    // Two lines on stdout: the instrument's folder, then its main file.
    std::cout << result.folder.getFullPathName() << "\n" << result.main.getFullPathName() << "\n";
    return kExitOk;
}

} // namespace

//==============================================================================
int runKits(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    // No definitions and a maxWords of 0, so any argument at all is an error.
    if (!parseArgs(args, {}, a, error))
        return kExitBadInput;
    KorvaneProcessor processor;
    // Factory kits come first, numbered by program index; user kits follow, marked "user" and
    // without a number.
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << i << "  " << processor.getProgramName(i) << "\n";
    for (const auto& kit : kvkits::listUserKits())
        std::cout << "user  " << kit.name << "\n";
    return kExitOk;
}

int runSaveKit(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    // One plain word is allowed, the kit's name; a second word is reported as unexpected.
    if (!parseArgs(args, withSound({ { "--force", false, false } }), a, error, 1))
        return kExitBadInput;
    if (a.words().empty())
    {
        error = "missing the kit's name: korvane-cli save-kit NAME " + std::string(kSoundUsage);
        return kExitBadInput;
    }
    juce::String name, problem;
    // checkKitName gives the name to use in name, or the reason for refusing it in problem.
    if (!kvkits::checkKitName(juce::String::fromUTF8(a.words().front().c_str()), name, problem))
    {
        error = problem.toStdString();
        return kExitBadInput;
    }
    const juce::File file = kvkits::userKitFile(name);
    // Refused before any sound is built. saveUserKit is still given --force and makes its own
    // decision when the file is taken.
    if (file.exists() && !a.has("--force"))
    {
        error = "a kit named \"" + name.toStdString() + "\" already exists (" + file.getFullPathName().toStdString()
                + "); --force replaces it";
        return kExitBadInput;
    }

    KorvaneProcessor processor;
    if (!prepare(processor, a, error))
        return kExitBadInput;
    // Named before the state is taken, so that the kit carries its own name.
    processor.setCurrentKitName(name);
    juce::MemoryBlock state;
    // The state is taken after SOUND and the name are applied, so the saved file carries both.
    processor.getStateInformation(state);

    juce::String why;
    // A refusal from saveUserKit is treated as a write failure (exit 1), not as bad input.
    if (!kvkits::saveUserKit(name, state, a.has("--force"), why))
    {
        error = why.toStdString();
        return kExitWriteFailed;
    }
    std::cout << file.getFullPathName() << "\n";
    return kExitOk;
}

int runShow(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    int inst = -1;
    // --inst is optional for show, and inst stays -1 to print every instrument.
    if (!parseArgs(args, withSound({ { "--inst", true, false } }), a, error) || !parseInstOption(a, false, inst, error))
        return kExitBadInput;

    KorvaneProcessor processor;
    if (!prepare(processor, a, error))
        return kExitBadInput;

    // The host's grouping: one group per instrument, then the master bus and
    // the export switch at the top level.
    std::ostringstream out;
    const auto& defs = kv::kitDefs();
    bool busHeader = false;
    for (const auto* node : processor.getParameterTree())
    {
        if (const auto* group = node->getGroup())
        {
            // The chosen group is matched by the id of kitDefs() at index inst, so that list's
            // order must follow kv::Inst.
            const bool wanted = inst < 0 || group->getID() == juce::String(defs[static_cast<size_t>(inst)].id);
            if (!wanted)
                continue;
            out << group->getName() << "\n";
            // Passing true includes the parameters of nested subgroups, printed flat under the one
            // group name.
            for (auto* p : group->getParameters(true))
                printParameter(out, *p);
        }
        else if (auto* p = node->getParameter(); p != nullptr && inst < 0)
        {
            if (!busHeader)
                out << "Master bus\n";
            busHeader = true;
            printParameter(out, *p);
        }
    }
    std::cout << out.str();
    return kExitOk;
}

int runExport(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withSound({ { "--inst", true, false }, { "--count", true, false },
                                     { "--kit-folder", false, false }, { "--out", true, false },
                                     { "--no-normalize", false, false }, { "--format", true, false },
                                     { "--layers", true, false }, { "--round-robin", true, false } }),
                   a, error))
        return kExitBadInput;
    // Any sampler option sends the whole command to runInstrumentExport, which then checks the
    // remaining options.
    if (a.has("--format") || a.has("--layers") || a.has("--round-robin"))
        return runInstrumentExport(a, error);

    const bool kitFolder = a.has("--kit-folder");
    int inst = -1;
    int count = 1;
    // With --kit-folder, --inst and --count are refused. Without it, --inst is required, and
    // --count is optional and defaults to 1, a single hit.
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
    if (!prepare(processor, a, error))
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

    // A kit folder has kv::kNumInsts files, one per instrument; otherwise the count is the number
    // of hits.
    const int files = kitFolder ? kv::kNumInsts : count;
    if (stderrIsTerminal())
        std::cerr << "exporting " << files << (files == 1 ? " file" : " files") << "...\n";

    // Both exports get the same root, kit parameters, normalize switch and a fresh time stamp.
    // Only exportHit also takes the instrument and count.
    const auto exported = kitFolder ? kvexport::exportKit(processor.currentKitParams(), processor.currentKitName(), root,
                                                          processor.normalizeExports(), kvexport::timeStamp())
                                    : kvexport::exportHit(processor.currentKitParams(), processor.currentKitName(), inst,
                                                          count, root, processor.normalizeExports(), kvexport::timeStamp());
    const juce::File written = exported.written;
    // A default juce::File means the export wrote nothing usable. kitDir is cleaned separately
    // because, when it existed before, the root's cleanup leaves it and its contents alone.
    if (written == juce::File())
    {
        if (!kitFolder)
            removeNewEntries(kitDir, kitDirBefore, kitDirExisted);
        removeNewEntries(root, rootBefore, rootExisted);
        error = "cannot write the export under " + root.getFullPathName().toStdString();
        return kExitWriteFailed;
    }

    // A round-robin folder or a kit folder. Its WAVs are listed in natural order, so "Kick 2"
    // comes before "Kick 10".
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
        // A single hit is one file, and its path alone is printed.
        std::cout << written.getFullPathName() << "\n";
    }
    return kExitOk;
}

int runGenerate(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withSound({ { "--inst", true, false }, { "--count", true, false },
                                     { "--mutate", false, false }, { "--seed", true, false },
                                     { "--out", true, false }, { "--no-normalize", false, false } }),
                   a, error))
        return kExitBadInput;

    int inst = -1;
    int count = 0;
    if (!parseInstOption(a, true, inst, error))
        return kExitBadInput;
    // Unlike export, generate requires --count.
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
        if (!parseInteger(a.value("--seed"), s))
        {
            error = "--seed: \"" + a.value("--seed") + "\" is not a whole number";
            return kExitBadInput;
        }
        // Any whole number is a valid seed, including zero and negative values.
        seed = static_cast<juce::int64>(s);
    }
    const bool mutate = a.has("--mutate");

    KorvaneProcessor processor;
    if (!prepare(processor, a, error))
        return kExitBadInput;
    if (a.has("--no-normalize"))
        setNormalize(processor, false);
    processor.selected.store(inst);

    const juce::String label = kv::instLabel(inst);

    // Every run writes into a new folder of its own under --out, so nothing
    // that exists there is ever replaced, and a failure takes away only what
    // this run made: its own folder, and the folders it made to hold it.
    juce::File out;
    if (const int code = chooseOutFolder(a, processor, out, error); code != kExitOk)
        return code;
    std::vector<juce::File> createdAbove;
    if (!createFolders(out, createdAbove, error))
        return kExitWriteFailed;
    juce::File folder;
    // The run folder is named by label and time stamp. createRunFolder adds a numbered suffix when
    // that name is taken.
    if (!createRunFolder(out.getChildFile(label + " " + kvexport::timeStamp()), folder, error))
    {
        removeCreated(createdAbove);
        return kExitWriteFailed;
    }
    // The folder's path is printed before any file, even when the run later fails and removes it.
    std::cout << folder.getFullPathName() << "\n";

    // SOUND, to start every sound of the batch from.
    std::vector<float> start;
    // Normalised values of every parameter after SOUND. They are restored before each sound, so
    // each randomize or mutate starts from the same point and not from the previous sound.
    for (auto* p : processor.getParameters())
        start.push_back(p->getValue());

    // Each sound's own seed comes from the batch seed, so the batch is
    // reproducible as a whole; without --seed every sound is seeded randomly.
    juce::Random seeds;
    if (seed.has_value())
        seeds.setSeed(*seed);

    // The app's single-hit export writes each WAV; it goes to a hidden
    // scratch folder first and is then renamed to its place in the batch.
    const juce::File scratch = folder.getChildFile(".korvane-cli-scratch");
    // On any failure the whole run folder goes, scratch included, along with the folders made
    // above it. Nothing outside this run's folders is touched.
    auto failWith = [&](const juce::File& file) {
        clearProgress();
        folder.deleteRecursively();
        removeCreated(createdAbove);
        error = "cannot write " + file.getFullPathName().toStdString() + "; removed this run's folder "
                + folder.getFullPathName().toStdString();
        return kExitWriteFailed;
    };

    for (int i = 0; i < count; ++i)
    {
        const auto& params = processor.getParameters();
        // The loop sets only the values that differ from the start, so unchanged parameters are
        // not set again.
        for (size_t k = 0; k < start.size(); ++k)
            if (params[static_cast<int>(k)]->getValue() != start[k])
                params[static_cast<int>(k)]->setValueNotifyingHost(start[k]);

        std::optional<juce::int64> soundSeed;
        if (seed.has_value())
            soundSeed = seeds.nextInt64();
        if (mutate)
            processor.mutate(inst, soundSeed);
        else
            processor.randomize(inst, soundSeed);

        // Numbered from 1 and padded to two digits: the first sound is "<Label> 01", and the
        // hundredth is "<Label> 100".
        const juce::String name = label + " " + juce::String(i + 1).paddedLeft('0', 2);
        const juce::File wav = folder.getChildFile(name + ".wav");
        const juce::File state = folder.getChildFile(name + ".korvane");

        // Each hit goes through the app's single-hit export with a count of 1, into scratch. Its
        // own file name is dropped by the rename below.
        const juce::File exported = kvexport::exportHit(processor.currentKitParams(), processor.currentKitName(), inst, 1,
                                                        scratch, processor.normalizeExports(), kvexport::timeStamp())
                                        .written;
        std::error_code ec;
        if (exported == juce::File())
            return failWith(wav);
        // The rename moves the file from scratch into the run folder under the batch name. This
        // overload reports failure in ec instead of throwing.
        std::filesystem::rename(exported.getFullPathName().toStdString(), wav.getFullPathName().toStdString(), ec);
        if (ec)
            return failWith(wav);
        // The progress line is erased first, and the paths printed next take its place on the
        // terminal.
        clearProgress();
        std::cout << wav.getFullPathName() << "\n";

        juce::MemoryBlock block;
        // The state is taken from the same parameters that made the WAV, so the .korvane file
        // beside it reproduces that sound.
        processor.getStateInformation(block);
        if (!writeFileWhole(state, block))
            return failWith(state);
        // std::endl flushes stdout before the progress line is drawn on stderr.
        std::cout << state.getFullPathName() << std::endl;
        showProgress(i + 1, count);
    }
    clearProgress();
    // The scratch folder is removed only on success; on failure, failWith has already removed the
    // whole run folder.
    scratch.deleteRecursively();
    return kExitOk;
}

//==============================================================================
std::string kitsHelp()
{
    return "Usage: korvane-cli kits\n"
           "\n"
           "Lists the factory kits with their program numbers, then your own kits, each\n"
           "marked \"user\" (korvane-cli save-kit saves them). --kit takes a factory kit's\n"
           "name or number or the name of one of your kits.\n"
           "\n"
           "Your kits are the files \"<Name>.korvane\" in $XDG_DATA_HOME/Korvane/Kits\n"
           "(~/.local/share/Korvane/Kits when XDG_DATA_HOME is not set).\n";
}

std::string saveKitHelp()
{
    std::ostringstream s;
    // kMaxNameLength is inserted into the text, so the help shows the constant's current value.
    s << "Usage: korvane-cli save-kit NAME " << kSoundUsage << " [--force]\n"
         "\n"
         "Saves the sound as one of your kits, \"NAME.korvane\" in your kit folder (see\n"
         "korvane-cli kits --help), and prints the file's path. The file holds the whole\n"
         "state, as the app's \"Save current state...\" writes it; --kit NAME and the\n"
         "app load it again. The file appears only once it is complete.\n"
         "\n"
         "NAME is a file name: it cannot be empty, start with \".\", contain \"/\" or\n"
         "control characters, be longer than " << kvkits::kMaxNameLength << " characters, or be a factory kit's\n"
         "name. Put \"--\" before a name that starts with \"-\".\n"
         "\n"
      << kSoundHelp
      << "  --force            replace a kit of the same name; without it an existing kit\n"
         "                     is never replaced\n"
      << kExitHelp;
    return s.str();
}

std::string showHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli show " << kSoundUsage << " [--inst NAME]\n"
         "\n"
         "Prints every parameter of the sound (or one instrument's), grouped as a host\n"
         "groups them: id, value in its unit, and the text a host shows for it.\n"
         "\n"
      << kSoundHelp << "  --inst NAME        only this instrument: " << instList() << "\n" << kExitHelp;
    return s.str();
}

std::string exportHelp()
{
    std::ostringstream s;
    // The limits shown (kMaxCount, kMaxLayers, kMaxRoundRobins and the defaults) are the same
    // constants parseCount and parseSamplerCount check against.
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

std::string generateHelp()
{
    std::ostringstream s;
    s << "Usage: korvane-cli generate " << kSoundUsage << "\n"
         "                            --inst NAME --count N [--mutate] [--seed S] [--out DIR]\n"
         "                            [--no-normalize]\n"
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
         "\n"
      << kSoundHelp << kExitHelp;
    return s.str();
}

} // namespace kvcli
