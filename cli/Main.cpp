// korvane-cli: Korvane's drum engine from the command line.
//
//   korvane-cli render --inst snare --kit 909 -o snare.wav
//
// Each subcommand reads its own options and reports a failure as one line on
// stderr with a non-zero exit code (see RenderCommand.h).

#include "RenderCommand.h"

#include <iostream>
#include <string>
#include <vector>

namespace
{

const char* const kUsage =
    "Usage: korvane-cli COMMAND [OPTIONS]\n"
    "\n"
    "Korvane's drum engine from the command line.\n"
    "\n"
    "Commands:\n"
    "  render    render one hit of an instrument to a WAV file\n"
    "  help      show this text\n"
    "\n"
    "Run \"korvane-cli render --help\" for the render options, the factory kits and\n"
    "every parameter id with its range.\n"
    "\n"
    "Example:\n"
    "  korvane-cli render --inst snare --kit 909 --set snare_decay=0.4 -o snare.wav\n";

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

int renderCommand(const std::vector<std::string>& args)
{
    if (wantsHelp(args))
    {
        std::cout << kvcli::renderHelp();
        return kvcli::kExitOk;
    }
    kvcli::RenderOptions options;
    std::string error;
    if (!kvcli::parseRenderOptions(args, options, error))
        return fail(kvcli::kExitBadInput, error);
    const int code = kvcli::runRender(options, error);
    if (code != kvcli::kExitOk)
        return fail(code, error);
    return code;
}

} // namespace

int main(int argc, char* argv[])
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
    if (command == "render")
        return renderCommand(args);
    return fail(kvcli::kExitBadInput, "unknown command \"" + command + "\" (try korvane-cli --help)");
}
