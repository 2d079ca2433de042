// Draws Korvane's editor into a PNG without a display: the "909" kit with the
// snare selected and just struck, every pad showing its current sound. An
// optional zoom (0.6 to 2, default 1) draws the window at that size; with
// --variations the Variations panel is open on the snare, its eight
// candidates (seed 2024) rendered and two of them liked.
//
//   korvane-screenshot docs/screenshot.png
//   korvane-screenshot docs/screenshot-150.png 1.5
//   korvane-screenshot docs/variations.png 1 --variations

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{

int programNamed(KorvaneProcessor& proc, const juce::String& name)
{
    for (int i = 0; i < proc.getNumPrograms(); ++i)
        if (proc.getProgramName(i) == name)
            return i;
    return -1;
}

bool anyPreviewDirty(const KorvaneProcessor& proc)
{
    for (const auto& dirty : proc.previewDirty)
        if (dirty.load())
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // The candidates' seed of the --variations picture.
    constexpr juce::int64 kVariationSeed = 2024;
    const bool withVariations = argc == 4 && juce::String(argv[3]) == "--variations";
    const juce::String zoomText = argc >= 3 ? juce::String(argv[2]) : juce::String("1");
    // Compared as the float the editor takes: 0.6 as a double is below 0.6f.
    const float zoom = static_cast<float>(zoomText.getDoubleValue());
    if (argc < 2 || argc > 4 || (argc == 4 && !withVariations) || !zoomText.containsOnly("0123456789.")
        || zoom < KorvaneProcessor::kMinEditorScale || zoom > KorvaneProcessor::kMaxEditorScale)
    {
        std::cerr << "usage: korvane-screenshot OUT.png [ZOOM 0.6..2 [--variations]]\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(argv[1]));

    KorvaneProcessor proc;
    const int kit = programNamed(proc, "909");
    if (kit < 0)
    {
        std::cerr << "korvane-screenshot: no kit named 909\n";
        return 1;
    }
    proc.setCurrentProgram(kit);
    proc.prepareToPlay(48000.0, 512);

    KorvaneEditor editor(proc);
    editor.stopTimer(); // ticks are driven here, without a message loop
    editor.setZoom(zoom);
    editor.select(static_cast<int>(kv::Inst::snare));

    // Render every preview (two per tick), then strike the snare through the
    // audio path so the pad flash and the meter show a real hit.
    for (int i = 0; i < 12 && anyPreviewDirty(proc); ++i)
    {
        editor.timerCallback();
        editor.waitForPreviews();
    }
    proc.audition(static_cast<int>(kv::Inst::snare), 0.9f);
    juce::AudioBuffer<float> buffer(2, 512);
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        proc.processBlock(buffer, midi);
    }
    editor.timerCallback();

    if (withVariations)
    {
        auto& panel = editor.variationPanel();
        panel.open();
        panel.makeCandidates(kv::gen::VariationMode::mutate, kVariationSeed);
        panel.waitForRenders();
        for (int liked : { 1, 6 })
            panel.cells[static_cast<size_t>(liked)]->heart.setToggleState(true, juce::dontSendNotification);
    }

    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
    out.getParentDirectory().createDirectory();
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "korvane-screenshot: could not write " << out.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "Wrote " << out.getFullPathName() << "\n";
    return 0;
}
