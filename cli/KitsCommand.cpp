// "korvane-cli kits": the factory kits with their program numbers, then the
// user's own kits.

#include "BatchCommands.h"

#include "CliCommon.h"
#include "processor/PluginProcessor.h"
#include "processor/UserKits.h"

#include <iostream>

namespace kvcli
{

// Takes no options: the empty definition list makes parseArgs reject any argument as bad input.
// Factory kits are numbered by the processor's own program list, which is the numbering --kit
// accepts; user kits follow, each marked "user", in the order listUserKits returns them.
int runKits(const std::vector<std::string>& args, std::string& error)
{
    ParsedArgs a;
    if (!parseArgs(args, {}, a, error))
        return kExitBadInput;
    KorvaneProcessor processor;
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        std::cout << i << "  " << processor.getProgramName(i) << "\n";
    for (const auto& kit : kvkits::listUserKits())
        std::cout << "user  " << kit.name << "\n";
    return kExitOk;
}

// Static help text; it also names where user kits are read from.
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

} // namespace kvcli
