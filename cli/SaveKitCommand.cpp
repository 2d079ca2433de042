// "korvane-cli save-kit NAME": the sound saved as one of the user's kits.

#include "BatchCommands.h"

#include "CliCommon.h"
#include "processor/PluginProcessor.h"
#include "processor/UserKits.h"

#include <iostream>
#include <sstream>

namespace kvcli
{

int runSaveKit(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, withSound({ { "--force", false, false } }), a, error, 1))
        return kExitBadInput;
    // words() holds the arguments that are not options; the first of them is taken as the kit's
    // name.
    if (a.words().empty())
    {
        error = "missing the kit's name: korvane-cli save-kit NAME " + std::string(kSoundUsage);
        return kExitBadInput;
    }
    juce::String name, problem;
    // From here on the name returned by checkKitName is used, both for the file and for the kit
    // inside it.
    if (!kvkits::checkKitName(juce::String::fromUTF8(a.words().front().c_str()), name, problem))
    {
        error = problem.toStdString();
        return kExitBadInput;
    }
    const juce::File file = kvkits::userKitFile(name);
    // Checked before any processor is built, so a refused name costs no work; saveUserKit receives
    // the same --force decision.
    if (file.exists() && !a.has("--force"))
    {
        error = "a kit named \"" + name.toStdString() + "\" already exists (" + file.getFullPathName().toStdString()
                + "); --force replaces it";
        return kExitBadInput;
    }

    // The processor is only a vehicle for the sound: the kit, state and --set values are applied
    // to it, and then its whole state is serialised.
    KorvaneProcessor processor;
    if (!prepareSound(processor, a, error))
        return kExitBadInput;
    // Named before the state is taken, so that the kit carries its own name.
    processor.setCurrentKitName(name);
    // Must come after setCurrentKitName, or the saved state would carry the previous kit name.
    juce::MemoryBlock state;
    processor.getStateInformation(state);

    juce::String why;
    // Failing to save is a write failure (exit 1), unlike the name and sound problems above, which
    // are bad input.
    if (!kvkits::saveUserKit(name, state, a.has("--force"), why))
    {
        error = why.toStdString();
        return kExitWriteFailed;
    }
    // On success the file's path is the only thing printed to stdout.
    std::cout << file.getFullPathName() << "\n";
    return kExitOk;
}

std::string saveKitHelp()
{
    std::ostringstream s;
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

} // namespace kvcli
