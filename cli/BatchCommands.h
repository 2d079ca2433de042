#pragma once
// The subcommands that drive a headless KorvaneProcessor: "kits", "show",
// "save-kit", "export", "generate", "match" and "variations", each in a file of its own
// (KitsCommand.cpp ...). Each reads the arguments that follow its name and
// returns the process exit code (see CliCommon.h), with a one-line reason
// in error when it fails. They need a running message manager
// (juce::ScopedJuceInitialiser_GUI), as the processor's parameter tree does.

#include <string>
#include <vector>

namespace kvcli
{

int runKits(const std::vector<std::string>& args, std::string& error);
int runShow(const std::vector<std::string>& args, std::string& error);
int runSaveKit(const std::vector<std::string>& args, std::string& error);
int runExport(const std::vector<std::string>& args, std::string& error);
int runGenerate(const std::vector<std::string>& args, std::string& error);
int runMatch(const std::vector<std::string>& args, std::string& error);
int runVariations(const std::vector<std::string>& args, std::string& error);

std::string kitsHelp();
std::string showHelp();
std::string saveKitHelp();
std::string exportHelp();
std::string generateHelp();
std::string matchHelp();
std::string variationsHelp();

} // namespace kvcli
