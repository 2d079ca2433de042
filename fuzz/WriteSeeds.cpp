// Writes the fuzzers' starting material into the folder given as the only
// argument: real state blocks (every factory kit, with the other instruments
// selected, and two with export formats) and crafted ones in state/, texts the
// parameters themselves display plus typed forms in param_text/, and the
// dictionaries state.dict and param_text.dict (the state's XML words; the text
// one adds the value texts' units). Made from the processor at hand, so they
// follow its format.

#include "processor/PluginProcessor.h"

#include <cstdio>
#include <cstring>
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

    // States with an export format, one of them following the host.
    const kvexport::ExportFormat formats[] = { { 44100, 16, kvexport::FileType::flac, true },
                                               { kvexport::kHostRate, 32, kvexport::FileType::aiff, false } };
    int f = 0;
    for (const auto& format : formats)
    {
        processor.setExportFormat(format);
        juce::MemoryBlock block;
        processor.getStateInformation(block);
        if (! stateDir.getChildFile("format-" + juce::String(f++)).replaceWithData(block.getData(), block.getSize()))
            return 1;
    }
    processor.setExportFormat({});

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

    // States a stranger might craft: a document type with a recursive entity
    // (in the frame getStateInformation writes, and with a length that counts
    // the closing zero too), other declarations, another root element.
    const char* const crafted[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <!DOCTYPE PARAMS [<!ENTITY a \"x&a;\">]><PARAMS program=\"2\" k=\"&a;\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!doctype PARAMS SYSTEM \"/etc/passwd\"><PARAMS k=\"&a;\"/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PARAMS program=\"9\" selected=\"-1\" kitName=\"~lofi\"><!ELEMENT PARAM ANY><PARAM id=\"kick_tune\" value=\"3\"/></PARAMS>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SETTINGS program=\"1\"><PARAM id=\"kick_tune\" value=\"3\"/><!-- x --><![CDATA[ y ]]></SETTINGS>",
    };
    n = 0;
    for (const char* text : crafted)
    {
        for (int zeroCounted = 0; zeroCounted < 2; ++zeroCounted)
        {
            const auto length = static_cast<juce::uint32>(std::strlen(text) + static_cast<size_t>(zeroCounted));
            juce::MemoryBlock block("VC2!", 4);
            const juce::uint32 le = juce::ByteOrder::swapIfBigEndian(length);
            block.append(&le, 4);
            block.append(text, std::strlen(text) + 1);
            if (! stateDir.getChildFile("crafted-" + juce::String(n++)).replaceWithData(block.getData(), block.getSize()))
                return 1;
        }
        // Typed into a parameter's text field, the same words must do no harm either.
        if (! textDir.getChildFile("crafted-" + juce::String(n)).replaceWithText(juce::String::fromUTF8(text)))
            return 1;
    }

    // One dictionary of the state's XML for both fuzzers: its syntax, the
    // declarations a crafted state may try, and every tag and attribute name
    // Korvane writes with the parameter ids; the text fuzzer's dictionary adds
    // the units and words of the value texts.
    juce::StringArray words { "VC2!", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?", "?>", "<!DOCTYPE", "<!doctype",
                              "<!ENTITY", "<!ELEMENT", "<!ATTLIST", "SYSTEM", "PUBLIC", "<!--", "-->", "<![CDATA[",
                              "]]>", "&", ";", "&amp;", "&lt;", "&#x", "&#", "%", "<", ">", "</", "/>", "=", "\"", "'",
                              "[", "]", "<PARAMS", "</PARAMS>", "<PARAM", "PARAMS", "PARAM", "id", "value", "program",
                              "selected", "kitName", " id=\"", " value=\"", " program=\"", " selected=\"",
                              " kitName=\"", "~", "..", "/", "nan", "inf", "1e39", "-0", "exportRate", "exportBits",
                              "exportFile", "exportChannels", " exportRate=\"", " exportBits=\"", " exportFile=\"",
                              " exportChannels=\"", "host", "wav", "aiff", "flac", "mono", "stereo", "44100", "96000",
                              "16", "24", "32" };
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p))
            words.addIfNotAlreadyThere(withId->paramID);
    const auto dictionary = [](const juce::StringArray& list) {
        juce::String dict;
        for (const auto& w : list)
            dict << "\"" << w.replace("\\", "\\\\").replace("\"", "\\\"") << "\"\n";
        return dict;
    };
    juce::StringArray textWords(words);
    for (const char* w : { " dB", " ms", " s", " st", " Hz", "%", " L", " R", "C", "nat", "Synth", "Natural", "true",
                           "false", "on", "off", "e", "-", "+", "." })
        textWords.addIfNotAlreadyThere(w);
    if (! root.getChildFile("param_text.dict").replaceWithText(dictionary(textWords)))
        return 1;
    return root.getChildFile("state.dict").replaceWithText(dictionary(words)) ? 0 : 1;
}
