// The processor without a window, for korvane-cli, the processor tests and
// the fuzzers: nothing of the editor is linked into them. The plug-in targets
// define createEditor in app/PluginEntry.cpp instead.

#include "processor/PluginProcessor.h"

juce::AudioProcessorEditor* KorvaneProcessor::createEditor()
{
    return nullptr;
}
