// Where the plug-in is put together: the processor's editor, and the entry
// point through which JUCE's format wrappers (standalone, VST3, LV2) create
// the processor.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

juce::AudioProcessorEditor* KorvaneProcessor::createEditor()
{
    return new KorvaneEditor(*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KorvaneProcessor();
}
