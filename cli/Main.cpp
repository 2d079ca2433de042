// korvane-cli: Korvane from the command line.
//
//   korvane-cli render --inst snare --kit 909 -o snare.wav
//   korvane-cli export --kit 909 --kit-folder --out packs
//
// Each subcommand reads its own options and reports a failure as one line on
// stderr with a non-zero exit code (see CliCommon.h).

#include "BatchCommands.h"
#include "CliCommon.h"
#include "PlayCommand.h"
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace
{

const char* const kUsage =
    "Usage: korvane-cli COMMAND [OPTIONS]\n"
    "\n"
    "Korvane from the command line.\n"
    "\n"
    "Commands:\n"
    "  kits        list the factory kits with their program numbers\n"
    "  show        print every parameter of a sound with its value and display text\n"
    "  save-kit    save a sound as one of your own kits, which --kit then finds\n"
    "  render      render one hit of an instrument to an audio file (the engine's exact values)\n"
    "  export      write the app's exports: a hit, a round-robin folder or a kit folder\n"
    "  generate    make new sounds for an instrument: audio files and their saved states\n"
    "  variations  candidates around a sound, as the app's Variations panel makes them\n"
    "  match       find the settings whose hit sounds closest to a recorded one-shot\n"
    "  play        play a MIDI file through the kit into an audio file, with stems if asked\n"
    "  help        show this text (--version prints the version)\n"
    "\n"
    "A sound is given as [--kit KIT] [--state FILE] [--set ID=VALUE]..., applied in\n"
    "that order. Run \"korvane-cli COMMAND --help\" for a command's options;\n"
    "\"korvane-cli render --help\" also lists every parameter id with its range.\n"
    "\n"
    "Examples:\n"
    "  korvane-cli render --inst snare --kit 909 --set snare_decay=0.4 -o snare.wav\n"
    "  korvane-cli export --kit 909 --inst kick --count 8 --out packs\n"
    "  korvane-cli generate --inst clap --count 10 --seed 7 --out claps\n"
    "  korvane-cli match kick.wav --inst kick --kit 909 -o matched.wav\n";

bool wantsHelp(const std::vector<std::string>& args)
{
    for (const auto& a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

int fail(int code, const std::string& message)
{
    std::cerr << "korvane-cli: " << message << "\n";
    return code;
}

int runCommand(const std::vector<std::string>& args, std::string (*help)(),
               int (*run)(const std::vector<std::string>&, std::string&))
{
    if (wantsHelp(args))
    {
        std::cout << help();
        return kvcli::kExitOk;
    }
    std::string error;
    const int code = run(args, error);
    if (code != kvcli::kExitOk)
        return fail(code, error);
    return code;
}

int renderCommand(const std::vector<std::string>& args, std::string& error)
{
    kvcli::RenderOptions options;
    if (!kvcli::parseRenderOptions(args, options, error))
        return kvcli::kExitBadInput;
    return kvcli::runRender(options, error);
}

} // namespace

static int runMain(int argc, char* argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return fail(kvcli::kExitBadInput, "no command given (try korvane-cli --help)");

    const std::string command = args.front();
    args.erase(args.begin());

    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << kUsage;
        return kvcli::kExitOk;
    }
    if (command == "--version")
    {
        std::cout << "korvane-cli " << KORVANE_VERSION << "\n";
        return kvcli::kExitOk;
    }

    struct Command
    {
        const char* name;
        std::string (*help)();
        int (*run)(const std::vector<std::string>&, std::string&);
    };
    const Command commands[] = {
        { "kits", kvcli::kitsHelp, kvcli::runKits },
        { "show", kvcli::showHelp, kvcli::runShow },
        { "save-kit", kvcli::saveKitHelp, kvcli::runSaveKit },
        { "render", kvcli::renderHelp, renderCommand },
        { "export", kvcli::exportHelp, kvcli::runExport },
        { "generate", kvcli::generateHelp, kvcli::runGenerate },
        { "variations", kvcli::variationsHelp, kvcli::runVariations },
        { "match", kvcli::matchHelp, kvcli::runMatch },
        { "play", kvcli::playHelp, kvcli::runPlay },
    };
    for (const auto& c : commands)
    {
        if (command == c.name)
        {
            // The processor's parameter tree runs on a message manager; none of
            // this opens a window or needs a display.
            juce::ScopedJuceInitialiser_GUI juce;
            return runCommand(args, c.help, c.run);
        }
    }
    return fail(kvcli::kExitBadInput, "unknown command \"" + command + "\" (try korvane-cli --help)");
}

// Runs the command; memory that runs out anywhere in it (a huge MIDI file, a
// render too large for the machine) ends it with one line and exit 1, not an
// abort. By then the stack has unwound: every file and folder the command had
// begun has been taken away again by its owner, and the memory is free, so
// the message can be written.
static int runGuarded(int argc, char* argv[])
{
    try
    {
        return runMain(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        std::fputs("korvane-cli: out of memory: the command was stopped\n", stderr);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "korvane-cli: the command failed: %s\n", e.what());
    }
    return kvcli::kExitWriteFailed;
}

// Every command's output goes through here: output that cannot be written
// (a full disk, "> /dev/full", a closed stdout) fails the command as a failed
// file write does, instead of being lost without a word.
int main(int argc, char* argv[])
{
    const int code = runGuarded(argc, argv);
    errno = 0;
    std::cout.flush();
    const bool lost = !std::cout.good() || std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (!lost)
        return code;
    const int err = errno;
    std::cerr << "korvane-cli: cannot write the standard output" << (err != 0 ? ": " : "")
              << (err != 0 ? std::strerror(err) : "") << "\n";
    return code == kvcli::kExitOk ? kvcli::kExitWriteFailed : code;
}
