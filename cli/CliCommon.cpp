/*
 * Implements the pieces the processor subcommands share: the SOUND option list, the help texts,
 * and helpers that parse --inst and --count, choose and check the output folder, apply the SOUND
 * options to a processor and set the normalize switch. Each helper reports failure by returning
 * false or a non-zero exit code, with a one-line reason in error, and leaves it to the caller to
 * return. chooseOutFolder also makes the chosen folder the processor's export root, so it has to
 * run before any export that writes under that root.
 */
#include "CliCommon.h"

#include "KitSettings.h"
#include "Sound.h"
#include "export/ExportNames.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"

namespace kvcli
{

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
    "written or memory runs out. Errors are reported on one line on stderr.\n";

const char* const kRunHelp =
    "\n"
    "While stderr is a terminal, a progress line is drawn there (--quiet turns it\n"
    "off). Ctrl+C stops the run: what it had written is taken away again, and it\n"
    "exits with 130. A run that fails takes away exactly what it made, and leaves\n"
    "everything else in the folder as it is.\n";

// The SOUND options come first, then the command's own, in the order given.
std::vector<OptionDef> withSound(std::vector<OptionDef> own)
{
    std::vector<OptionDef> defs = soundOptionDefs();
    defs.insert(defs.end(), own.begin(), own.end());
    return defs;
}

bool parseInstOption(const ParsedArgs& a, bool required, int& inst, std::string& error)
{
    // Set before any check, so a caller that allows an absent --inst reads -1 from it.
    inst = -1;
    if (!a.has("--inst"))
    {
        if (required)
            error = "missing --inst (one of " + instList() + ")";
        // An absent optional --inst counts as success. An absent required one fails, and the error
        // lists the names it accepts.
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
    // The value is held in a long long so the range is checked before it is narrowed to int. For
    // example, "0" fails n < 1 and "1000" fails n > 999.
    if (!parseInteger(a.value("--count"), n) || n < 1 || n > kMaxCount)
    {
        error = "--count: \"" + a.value("--count") + "\" is not a whole number in 1 .. " + std::to_string(kMaxCount);
        return false;
    }
    count = static_cast<int>(n);
    return true;
}

int chooseOutFolder(const ParsedArgs& a, KorvaneProcessor& processor, juce::File& folder, std::string& error)
{
    if (a.has("--out"))
    {
        if (a.value("--out").empty())
        {
            error = "--out: the folder name is empty";
            return kExitBadInput;
        }
        // A relative --out is resolved against the working directory, not the export root.
        folder = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(a.value("--out")));
    }
    else
    {
        folder = processor.getExportRoot();
    }
    // A folder that does not exist yet is accepted, because this step does not create it.
    if (folder.exists() && !folder.isDirectory())
    {
        error = "cannot write into " + folder.getFullPathName().toStdString() + ": it is not a folder";
        return kExitWriteFailed;
    }
    // Runs in both branches, so the export root taken from the processor is set back unchanged.
    processor.setExportRoot(folder);
    return kExitOk;
}

bool prepareSound(KorvaneProcessor& processor, const ParsedArgs& a, std::string& error)
{
    Sound sound;
    // Because of the short-circuit, applySound runs only when every SOUND option parsed, so bad
    // input leaves the processor untouched.
    return parseSound(a, sound, error) && applySound(processor, sound, error);
}

void setNormalize(KorvaneProcessor& processor, bool on)
{
    // Only the normalize field is filled in before the assignment is handed to setParameter.
    Assignment a;
    a.normalize = on;
    setParameter(processor, a);
}

bool checkKitNameStaysInside(const juce::String& kitName, const juce::File& root, std::string& error)
{
    // The kit's folder for single hits and round robins, and the start of the
    // kit folder's and the sampler instruments' names.
    const juce::String name = kvexport::kitFolderName(kitName);
    // An empty folder name adds no path under root, so there is nothing to check.
    if (name.isEmpty())
        return true;
    // Both names, "<name>" and "<name> Kit", must resolve directly inside root. For example, ".."
    // resolves to root's parent, so the first test fails.
    if (root.getChildFile(name).getParentDirectory() == root && root.getChildFile(name + " Kit").getParentDirectory() == root)
        return true;
    error = "the kit's name \"" + kitName.toStdString() + "\" cannot name a folder in "
            + root.getFullPathName().toStdString() + ": the export would be written outside it";
    return false;
}

} // namespace kvcli
