// Writes the fuzzers' starting material into the folder given as the only
// argument: real state blocks (every factory kit, with the other instruments
// selected) in state/, texts the parameters themselves display plus typed
// forms in param_text/, and a dictionary of the state block's XML words in
// state.dict. Made from the processor at hand, so they follow its format.

#include "processor/PluginProcessor.h"

#include <cstdio>
#include <set>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juceInit;
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const auto stateDir = root.getChildFile("state");
    const auto textDir = root.getChildFile("param_text");
    if (! stateDir.createDirectory() || ! textDir.createDirectory())
        return 1;

    KorvaneProcessor processor;
    for (int program = 0; program < processor.getNumPrograms(); ++program)
    {
        processor.setCurrentProgram(program);
        processor.selected = program % kv::kNumInsts;
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        if (! stateDir.getChildFile("kit-" + juce::String(program)).replaceWithData(block.getData(), block.getSize()))
            return 1;
    }

    std::set<juce::String> texts { "nat", "Synth", "C", "30 l", "25 R", "25%", "-40%", "300 ms", "2",
                                   "-6 dB", "+3.0 st", "1e3", "-0", "true", "off",
                                   "nan", "inf", "-inf ms", "1e999 %" };
    for (auto* p : processor.getParameters())
        for (float v : { 0.0f, 0.37f, 1.0f })
            texts.insert(p->getText(v, 1024));
    int n = 0;
    for (const auto& t : texts)
        if (! textDir.getChildFile("text-" + juce::String(n++)).replaceWithText(t))
            return 1;

    const juce::StringArray words { "VC2!", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<PARAMS", "</PARAMS>",
                                    "<PARAM", "/>", " id=\"", " value=\"", " program=\"", " selected=\"",
                                    "kick_decay", "clap_bursts", "normalize", "outGain", "nan", "inf", "1e39" };
    juce::String dict;
    for (const auto& w : words)
        dict << "\"" << w.replace("\\", "\\\\").replace("\"", "\\\"") << "\"\n";
    return root.getChildFile("state.dict").replaceWithText(dict) ? 0 : 1;
}
