// The editor's fixed 1120 x 820 layout: every rectangle of the layout table,
// the knob rows of the selected instrument and of the master bus, captions,
// tooltips and the knobs' parameters.

#include "EditorProbe.h"

#include "model/Catalogue.h"

#include <gtest/gtest.h>

namespace
{

using Rect = juce::Rectangle<int>;

// Every test gets a fresh fixture: a processor exporting to its own temporary folder and an editor
// whose timer is stopped, so nothing refreshes unless a test asks.
class EditorLayout : public EditorFixture {};

TEST_F(EditorLayout, FixedSizeAndControlRectangles)
{
    // At the default 100 % zoom the window is exactly the layout's size; the scaling tests cover
    // the other sizes.
    EXPECT_EQ(editor->getWidth(), 1120);
    EXPECT_EQ(editor->getHeight(), 820);
    EXPECT_TRUE(editor->isResizable());

    auto& p = *probe;
    const std::pair<juce::Component*, Rect> table[] = {
        { &p.prev(), { 432, 9, 28, 30 } },
        { &p.programBox(), { 464, 9, 180, 30 } },
        { &p.next(), { 648, 9, 28, 30 } },
        { &p.randomizeKit(), { 688, 9, 120, 30 } },
        { &p.exportKit(), { 814, 9, 100, 30 } },
        { &p.undo(), { 919, 9, 44, 30 } },
        { &p.redo(), { 967, 9, 44, 30 } },
        { &p.waveView(), { 12, 174, 360, 412 } },
        { &p.statusLabel(), { 12, 590, 360, 18 } },
        { &p.play(), { 14, 614, 116, 30 } },
        { &p.generate(), { 134, 614, 116, 30 } },
        { &p.mutate(), { 254, 614, 116, 30 } },
        { &p.exportWav(), { 14, 650, 116, 30 } },
        { &p.exportVariations(), { 134, 650, 116, 30 } },
        { &p.openFolder(), { 254, 650, 116, 30 } },
        { &p.normalizeToggle(), { 984, 734, 112, 28 } },
        { &p.formatButton(), { 956, 768, 140, 24 } },
    };
    // layoutBounds maps each control into the content's own coordinates, so these rectangles would
    // hold at any zoom. The message prints the actual rectangle so a mismatch can be read off
    // directly.
    for (const auto& [component, rect] : table)
        EXPECT_EQ(p.layoutBounds(*component), rect) << component->getName() << " " << p.layoutBounds(*component).toString();

    // Six pads of 182 px side by side from x = 12: pad 5 starts at 12 + 910 = 922 and ends at
    // 1104.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(p.layoutBounds(p.pad(k)), Rect(12 + 182 * k, 48, 182, 118)) << "pad " << k;

    EXPECT_EQ(p.soundArea(), Rect(380, 174, 728, 263));
    // The channel panel starts 8 px below the sound panel: 174 + 263 + 8 = 445.
    EXPECT_EQ(p.channelArea(), Rect(380, 445, 728, 235));
    // The bus panel runs to the window's bottom edge: 688 + 132 = 820.
    EXPECT_EQ(p.busArea(), Rect(12, 688, 1096, 132));
}

TEST_F(EditorLayout, CaptionsAndTooltips)
{
    auto& p = *probe;
    // The format caption is written as raw UTF-8 bytes, which is why the loop builds the expected
    // text with fromUTF8 rather than a plain String.
    const std::pair<juce::Button*, const char*> captions[] = {
        { &p.prev(), "<" },           { &p.next(), ">" },
        { &p.randomizeKit(), "Randomize Kit" }, { &p.exportKit(), "Export Kit" },
        { &p.play(), "Play" },        { &p.generate(), "Generate" },
        { &p.mutate(), "Mutate" },    { &p.exportWav(), "Export WAV" },
        { &p.exportVariations(), "Export x8" }, { &p.openFolder(), "Open Folder" },
        { &p.normalizeToggle(), "Normalize" },
        { &p.formatButton(), "48 kHz \xc2\xb7 24-bit \xc2\xb7 WAV" },
    };
    for (const auto& [button, text] : captions)
        EXPECT_EQ(button->getButtonText(), juce::String::fromUTF8(text));

    EXPECT_EQ(p.generate().getTooltip(), "Generate a brand-new sound for this instrument");
    EXPECT_EQ(p.mutate().getTooltip(), "Small random variation of the current sound");
    EXPECT_EQ(p.exportVariations().getTooltip(), "Render 8 humanized round-robin hits (velocity spread) to a folder");
    EXPECT_EQ(p.normalizeToggle().getTooltip(), "Peak-normalise exported WAVs to -0.3 dBFS");
    EXPECT_EQ(p.formatButton().getTooltip(), "Format of every export: sample rate, sample format, file type, channels");
    // Play is the only button here checked to have no tooltip.
    EXPECT_TRUE(p.play().getTooltip().isEmpty());

    // The tooltips pop up: the editor owns a tooltip window.
    int tooltipWindows = 0;
    // Only direct children of the editor are searched, so this requires the tooltip window to sit
    // at the top level and to exist exactly once.
    for (auto* child : editor->getChildren())
        if (dynamic_cast<juce::TooltipWindow*>(child) != nullptr)
            ++tooltipWindows;
    EXPECT_EQ(tooltipWindows, 1);

    // Before any export the status line names the fixture's temporary export root.
    EXPECT_EQ(p.status(), "Samples go to " + exportRoot().getFullPathName());
    // The factory kits, then (with no kits of the user's) "Save Kit...".
    EXPECT_EQ(p.programBox().getNumItems(), proc.getNumPrograms() + 1);
    EXPECT_EQ(p.programBox().getItemText(0), "Default");
}

// Expected placement of one knob row: its knobs' captions start at labelX and
// repeat every `cell` pixels; the first slider sits at `slider`.
struct Row
{
    // Number of knobs in the row, checked from the given first index onward.
    size_t count;
    int labelX, labelY, cell, labelWidth;
    // Slider rectangle of the row's first knob; knob i uses it shifted right by i * cell.
    Rect slider;
};

// Example: for the kick's top sound row, knob 2 has dx = 208, so its caption is at (643, 198, 98,
// 15) and its slider at (647, 218, 90, 90). The caption height is always 15.
void expectRow(const kvui::KnobList& knobs, size_t first, const Row& row, const char* what)
{
    for (size_t i = 0; i < row.count; ++i)
    {
        const auto& knob = *knobs.at(first + i);
        const int dx = static_cast<int>(i) * row.cell;
        EXPECT_EQ(knob.nameLabel.getBounds(), Rect(row.labelX + dx, row.labelY, row.labelWidth, 15)) << what << " " << i;
        EXPECT_EQ(knob.slider.getBounds(), row.slider.translated(dx, 0)) << what << " " << i;
    }
}

TEST_F(EditorLayout, KickShowsElevenSoundKnobsInRowsOfSixAndFive)
{
    auto& p = *probe;
    // The kick, instrument 0, is selected when the editor first opens.
    ASSERT_EQ(p.selectedInst(), 0);
    ASSERT_EQ(p.instKnobs().size(), 11u);
    ASSERT_EQ(p.channelKnobs().size(), 6u);

    // SOUND: (388, 198, 712, 233) split into 116 + 117; cells of 104.
    expectRow(p.instKnobs(), 0, { 6, 435, 198, 104, 98, { 439, 218, 90, 90 } }, "sound top");
    // The five-knob row starts half a cell (52 px) to the right of the six-knob row above it, so
    // it sits centred beneath it. In both rows the 90 px slider is inset 4 px within its 98 px
    // caption.
    expectRow(p.instKnobs(), 6, { 5, 487, 314, 104, 98, { 491, 335, 90, 90 } }, "sound bottom");
    // CHANNEL: (388, 469, 712, 205); cells of 92.
    expectRow(p.channelKnobs(), 0, { 6, 471, 469, 92, 86, { 471, 536, 86, 86 } }, "channel");

    const char* sound[] = { "Tune", "Decay", "Synth/Natural", "Pitch Env", "Pitch Time", "Click",
                            "Beater", "Sub", "Shape", "Muffle", "Punch" };
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(p.instKnobs()[i]->nameLabel.getText(), juce::String(sound[i]));
    const char* channel[] = { "Drive", "Color", "Crush", "Room", "Level", "Pan" };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(p.channelKnobs()[i]->nameLabel.getText(), juce::String(channel[i]));
}

TEST_F(EditorLayout, SixExtraInstrumentShowsNineSoundKnobsInRowsOfFiveAndFour)
{
    // Selecting another instrument rebuilds the sound row with that instrument's knobs: nine here,
    // split into rows of five and four.
    editor->select(static_cast<int>(kv::Inst::chat));
    auto& p = *probe;
    ASSERT_EQ(p.instKnobs().size(), 9u);
    ASSERT_EQ(p.channelKnobs().size(), 6u);

    expectRow(p.instKnobs(), 0, { 5, 487, 198, 104, 98, { 491, 218, 90, 90 } }, "sound top");
    // Each shorter row is shifted another half cell: 487 + 52 = 539.
    expectRow(p.instKnobs(), 5, { 4, 539, 314, 104, 98, { 543, 335, 90, 90 } }, "sound bottom");
    expectRow(p.channelKnobs(), 0, { 6, 471, 469, 92, 86, { 471, 536, 86, 86 } }, "channel");
    // The fourth sound knob's caption differs from the kick's "Pitch Env".
    EXPECT_EQ(p.instKnobs()[3]->nameLabel.getText(), "Tone");
}

TEST_F(EditorLayout, BusRowOfEightCellsFromSixty)
{
    auto& p = *probe;
    ASSERT_EQ(p.busKnobs().size(), 8u);
    // Row (20, 712, 960, 102), cells of 110 starting at x = 60.
    expectRow(p.busKnobs(), 0, { 8, 63, 712, 110, 104, { 71, 727, 87, 87 } }, "bus");

    const char* labels[] = { "Glue", "Tape", "Room Size", "Room Decay", "Room Mix", "Humanize", "Velocity", "Output" };
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(p.busKnobs()[i]->nameLabel.getText(), juce::String(labels[i]));
}

TEST_F(EditorLayout, KnobsAreAttachedAndReturnToTheirDefault)
{
    auto& p = *probe;
    // Kick decay: 0.08..3 s, default 0.55 s.
    auto& decay = p.instKnobs()[1]->slider;
    EXPECT_FLOAT_EQ(static_cast<float>(decay.getMinimum()), 0.08f);
    EXPECT_FLOAT_EQ(static_cast<float>(decay.getMaximum()), 3.0f);
    EXPECT_TRUE(decay.isDoubleClickReturnEnabled());
    EXPECT_NEAR(decay.getDoubleClickReturnValue(), 0.55, 1e-6);
    // The slider shows seconds as milliseconds, so 0.55 appears as "550 ms".
    EXPECT_EQ(decay.getTextFromValue(0.55), "550 ms");

    // Turning the slider moves the host parameter.
    decay.setValue(1.5, juce::sendNotificationSync);
    EXPECT_NEAR(proc.currentKitParams()[kv::kDecay], 1.5f, 1e-4f);

    auto& output = p.busKnobs()[7]->slider;
    EXPECT_DOUBLE_EQ(output.getMinimum(), -24.0);
    EXPECT_DOUBLE_EQ(output.getMaximum(), 12.0);
    // The output knob double-clicks back to 0 within a range of -24 to +12.
    EXPECT_NEAR(output.getDoubleClickReturnValue(), 0.0, 1e-5);

    // The toggle follows "normalize".
    EXPECT_TRUE(p.normalizeToggle().getToggleState());
    // The toggle is expected to follow at once, without draining the message queue.
    proc.parameters.getParameter("normalize")->setValueNotifyingHost(0.0f);
    EXPECT_FALSE(p.normalizeToggle().getToggleState());
}

TEST_F(EditorLayout, KnobColoursFollowTheSection)
{
    auto& p = *probe;
    const auto fill = [](const kvui::Knob& k) { return k.slider.findColour(juce::Slider::rotarySliderFillColourId); };
    // The kick's default blend is 0: synthetic, cyan.
    for (const auto& k : p.instKnobs())
        EXPECT_EQ(fill(*k), kvui::kCyan);
    // Channel and bus knobs share one fill colour, ink at 70 % alpha, independent of the
    // instrument.
    for (const auto& k : p.channelKnobs())
        EXPECT_EQ(fill(*k), kvui::kInk.withAlpha(0.7f));
    for (const auto& k : p.busKnobs())
        EXPECT_EQ(fill(*k), kvui::kInk.withAlpha(0.7f));
}

TEST_F(EditorLayout, ReselectingKeepsTheKnobsButRefreshesTheView)
{
    auto& p = *probe;
    const auto* firstSlider = &p.instKnobs()[0]->slider;
    // Gives pad 0 a 90-column thumbnail, so the copy into the wave view can be seen by its size.
    p.pad(0).thumb.fill(kv::Rendered {}, 90);
    // Clears the flag first, so the check at 207 can only pass if the reselect set it.
    proc.previewDirty[0].store(false);

    // Reselecting the current instrument keeps the same slider objects but still copies the pad's
    // thumbnail and requests a new preview.
    editor->select(0);
    EXPECT_EQ(&p.instKnobs()[0]->slider, firstSlider);
    EXPECT_EQ(p.waveView().thumb.lo.size(), 90u); // the pad's thumbnail, copied
    EXPECT_TRUE(proc.previewDirty[0].load());

    // Instrument 3 has nine sound knobs; selecting it updates the wave view, the processor's
    // stored selection and every pad's highlight.
    editor->select(3);
    EXPECT_EQ(p.instKnobs().size(), 9u);
    EXPECT_EQ(p.waveView().shownInst, 3);
    EXPECT_EQ(proc.selected.load(), 3);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(p.pad(k).isSelected, k == 3);
}

TEST_F(EditorLayout, StoredSelectionOutOfRangeIsClamped)
{
    proc.selected.store(9);
    // Builds a new editor, which reads the stored selection in its constructor.
    openEditor();
    EXPECT_EQ(probe->selectedInst(), 5);
    // The clamped value is written back to the processor, not just shown.
    EXPECT_EQ(proc.selected.load(), 5);

    proc.selected.store(-3);
    openEditor();
    // A negative stored selection clamps to the first instrument.
    EXPECT_EQ(probe->selectedInst(), 0);
}

TEST_F(EditorLayout, ProcessorCreatesThisEditor)
{
    // The unique_ptr owns the editor the processor returns, so it is deleted when the test ends.
    const std::unique_ptr<juce::AudioProcessorEditor> created(proc.createEditor());
    EXPECT_NE(dynamic_cast<KorvaneEditor*>(created.get()), nullptr);
}

TEST_F(EditorLayout, TimerRunsEvery33Milliseconds)
{
    // Constructed directly rather than through openEditor, which would stop the timer.
    KorvaneEditor fresh(proc);
    EXPECT_TRUE(fresh.isTimerRunning());
    // 33 ms gives roughly 30 refreshes a second.
    EXPECT_EQ(fresh.getTimerInterval(), 33);
}

} // namespace
