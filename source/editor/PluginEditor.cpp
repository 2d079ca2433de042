#include "PluginEditor.h"

#include "model/Catalogue.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using namespace kvui;

namespace
{

// At most two previews are asked for per tick, scanning from a start that
// moves on by one each tick, so a burst of changes is spread over ticks and
// no instrument waits behind the others.
constexpr int kMaxRendersPerTick = 2;

// A hit flash keeps 82 % per tick, about 0.76 s from 0.9 to nothing.
constexpr float kFlashDecay = 0.82f;

// Knob cells never grow wider than these (pixels).
constexpr int kSoundCellWidth = 104;
constexpr int kChannelCellWidth = 92;
constexpr int kBusCellWidth = 110;

const juce::String kMiddleDot = juce::String::fromUTF8("\xc2\xb7");

// Places knobs [first, last) in one centred row of cells at most maxCellWidth
// wide: the caption on top (15 px), the knob square (at most 90 px, at least
// 62 px wide for its value box) centred in the rest of the cell.
void layoutKnobRow(juce::Rectangle<int> area, KnobList::const_iterator first,
                   KnobList::const_iterator last, int maxCellWidth)
{
    const int n = static_cast<int>(std::distance(first, last));
    if (n < 1)
        return;

    const int cell = std::min(area.getWidth() / n, maxCellWidth);
    int cx = area.getX() + (area.getWidth() - n * cell) / 2;
    const int labelHeight = std::min(area.getHeight(), 15);
    const int rest = area.getHeight() - labelHeight;

    for (auto it = first; it != last; ++it)
    {
        auto& knob = **it;
        const int inner = std::max(cell - 6, 0);
        knob.nameLabel.setBounds(cx + 3, area.getY(), inner, labelHeight);

        const int side = std::min({ rest, inner, 90 });
        const int sliderWidth = std::max(side, 62);
        knob.slider.setBounds(cx + 3 + (inner - sliderWidth) / 2, area.getY() + labelHeight + (rest - side) / 2,
                              sliderWidth, side);
        cx += cell;
    }
}

void layoutKnobRow(juce::Rectangle<int> area, const KnobList& knobs, int maxCellWidth)
{
    layoutKnobRow(area, knobs.begin(), knobs.end(), maxCellWidth);
}

// Section panel: a rounded kPanel fill with its heading at the top left.
void drawSection(juce::Graphics& g, juce::Rectangle<int> r, const juce::String& heading, juce::Colour colour)
{
    g.setColour(kPanel);
    g.fillRoundedRectangle(r.toFloat(), 8.0f);
    g.setColour(colour);
    g.setFont(font(11.0f, true));
    g.drawText(heading,
               juce::Rectangle<int>(r.getX() + 12, r.getY() + 6, std::max(r.getWidth() - 24, 0),
                                    std::max(std::min(r.getHeight() - 12, 14), 0)),
               juce::Justification::left, true);
}

// The CHANNEL knobs are hidden while the Variations panel lies over them.
void showKnobs(const KnobList& knobs, bool show)
{
    for (const auto& knob : knobs)
    {
        knob->slider.setVisible(show);
        knob->nameLabel.setVisible(show);
    }
}

float blendOf(const kv::KitParams& snap, int inst)
{
    return snap[inst * kv::kSlotsPerInst + kv::kBlend];
}

} // namespace

//==============================================================================
KorvaneEditor::KorvaneEditor(KorvaneProcessor& p)
    : juce::AudioProcessorEditor(p), proc(p), waveView(p), kits(p)
{
    revealFile = [](const juce::File& f) { f.revealToUser(); };

    setLookAndFeel(&look);
    selectedInst = juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load());
    addAndMakeVisible(content);
    content.setBounds(0, 0, kWidth, kHeight);

    for (int i = 0; i < kv::kNumInsts; ++i)
    {
        auto* pad = pads.add(std::make_unique<Pad>(i));
        // While a match of the pad's instrument runs, a press plays its best sound so far.
        pad->onHit = [this](int inst, float velocity) {
            if (matcher.playBest(inst, velocity))
                select(inst);
            else
                padHit(inst, velocity);
        };
        pad->onMenu = [this](int inst) { matcher.showPadMenu(*pads[inst]); };
        pad->onFilesDropped = [this](int inst, const juce::StringArray& files) { matcher.matchFiles(inst, files); };
        content.addAndMakeVisible(pad);
    }

    content.addAndMakeVisible(waveView);
    waveView.onStatus = [this](const juce::String& text) { setStatus(text); };

    kits.onStatus = [this](const juce::String& text) { setStatus(text); };
    kits.onKitLoaded = [this] { select(juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load())); };
    content.addAndMakeVisible(kits);

    randomizeKitButton.onClick = [this] { randomizeKit(); };
    exportKitButton.onClick = [this] {
        if (exportKitButton.popupClick)
            showSamplerExportMenu();
        else
            exportKit();
    };
    exportKitButton.setTooltip("Export the kit's six sounds; right-click to export it as a sampler instrument");
    playButton.onClick = [this] { play(); };
    generateButton.onClick = [this] { generate(); };
    mutateButton.onClick = [this] { mutate(); };
    exportWavButton.onClick = [this] { exportWav(); };
    exportVariationsButton.onClick = [this] { exportVariations(); };
    openFolderButton.onClick = [this] { openFolder(); };
    undoButton.onClick = [this] { undo(); };
    undoButton.getProperties().set(Look::kCompactProperty, true);
    redoButton.getProperties().set(Look::kCompactProperty, true);
    redoButton.onClick = [this] { redo(); };

    generateButton.setTooltip("Generate a brand-new sound for this instrument");
    mutateButton.setTooltip("Small random variation of the current sound");
    exportVariationsButton.setTooltip("Render 8 humanized round-robin hits (velocity spread) to a folder");

    for (juce::TextButton* b : std::initializer_list<juce::TextButton*> { &randomizeKitButton, &exportKitButton,
                     &playButton, &generateButton, &mutateButton, &exportWavButton, &exportVariationsButton,
                     &openFolderButton, &undoButton, &redoButton })
        content.addAndMakeVisible(b);
    refreshHistoryButtons();
    // The editor takes the keyboard focus for its undo and redo keys.
    setWantsKeyboardFocus(true);

    statusLabel.setFont(font(11.0f, false));
    statusLabel.setColour(juce::Label::textColourId, kText);
    statusLabel.setText("Samples go to " + proc.getExportRoot().getFullPathName(), juce::dontSendNotification);
    content.addAndMakeVisible(statusLabel);

    cancelJobButton.getProperties().set(Look::kCompactProperty, true);
    cancelJobButton.setTooltip("Stop the running job");
    cancelJobButton.onClick = [this] { cancelJob(); };
    content.addChildComponent(jobBar);
    content.addChildComponent(cancelJobButton);
    matcher.attach(content, waveView); // its Keep Best and Discard share the row too

    for (const auto& bus : kv::busDefs())
        busKnobs.push_back(makeKnob(bus.id, bus.label, kInk.withAlpha(0.7f)));

    if (proc.parameters.getParameter(kv::kNormalizeId) != nullptr)
        normalizeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
            proc.parameters, kv::kNormalizeId, normalizeToggle);
    normalizeToggle.setTooltip("Peak-normalise exported WAVs to -0.3 dBFS");
    content.addAndMakeVisible(normalizeToggle);

    formatButton.getProperties().set(Look::kCompactProperty, true);
    formatButton.setTooltip("Format of every export: sample rate, sample format, file type, channels");
    formatButton.onClick = [this] { showFormatMenu(); };
    content.addAndMakeVisible(formatButton);
    refreshFormatButton();

    content.addAndMakeVisible(variations.button);
    content.addChildComponent(variations);
    variations.onOpenChanged = [this](bool open) { showKnobs(channelKnobs, !open); };
    variations.onStatus = [this](const juce::String& text) { setStatus(text); };

    // Every pad's thumbnail is rendered during the first ticks.
    for (auto& dirty : proc.previewDirty)
        dirty.store(true);

    buildInstrumentKnobs();
    layoutContent();

    // Resizable at the layout's aspect ratio from 60 % to 200 %, with the
    // framework's corner resizer; opened at the zoom the processor remembers.
    setResizeLimits(juce::roundToInt(kWidth * KorvaneProcessor::kMinEditorScale),
                    juce::roundToInt(kHeight * KorvaneProcessor::kMinEditorScale),
                    juce::roundToInt(kWidth * KorvaneProcessor::kMaxEditorScale),
                    juce::roundToInt(kHeight * KorvaneProcessor::kMaxEditorScale));
    getConstrainer()->setFixedAspectRatio(static_cast<double>(kWidth) / kHeight);
    setResizable(true, true);
    knownZoom = KorvaneProcessor::limitEditorScale(proc.editorScale.load());
    setZoom(knownZoom);
    rememberZoom = true;

    select(selectedInst);
    refreshJobStatus();
    startTimer(kRefreshMs);
}

KorvaneEditor::~KorvaneEditor()
{
    stopTimer();
    // The look-and-feel goes before any child that uses it.
    setLookAndFeel(nullptr);
}

void KorvaneEditor::paint(juce::Graphics& g)
{
    g.fillAll(kBg);
}

void KorvaneEditor::paintContent(juce::Graphics& g)
{
    const int w = kWidth;
    g.fillAll(kBg);

    g.setColour(kInk);
    g.setFont(font(24.0f, true));
    g.drawText("Korvane", juce::Rectangle<int>(16, 10, 140, 28), juce::Justification::left, true);

    g.setColour(kBrass);
    g.setFont(font(11.0f, false));
    g.drawText("drum sample generator  " + kMiddleDot + "  synth " + juce::String::fromUTF8("\xe2\x86\x94")
                   + " natural",
               juce::Rectangle<int>(150, 19, 260, 14), juce::Justification::left, false);

    // Output meter: 90 px at full scale, red above 0.95.
    const float level = juce::jlimit(0.0f, 1.0f, proc.outputLevel.load());
    g.setColour(kDim);
    g.fillRoundedRectangle(static_cast<float>(w - 106), 22.0f, 90.0f, 6.0f, 3.0f);
    g.setColour(level > 0.95f ? juce::Colours::indianred : kBrass);
    g.fillRoundedRectangle(static_cast<float>(w - 106), 22.0f, 90.0f * level, 6.0f, 3.0f);

    const juce::String label = juce::String(kv::kitDefs()[static_cast<size_t>(selectedInst)].label).toUpperCase();
    drawSection(g, soundArea, label + "  " + kMiddleDot + "  SOUND", selectedAccent());
    drawSection(g, channelArea, label + "  " + kMiddleDot + "  CHANNEL", kInk.withAlpha(0.7f));
    drawSection(g, busArea,
                "MASTER BUS  " + kMiddleDot + "  glue " + juce::String::fromUTF8("\xe2\x86\x92")
                    + " tape, shared room",
                kInk.withAlpha(0.7f));
}

void KorvaneEditor::layoutContent()
{
    // Every take below is limited to what is left of its rectangle.
    auto area = content.getLocalBounds().reduced(12, 0);

    // Header: title and tag line (painted) on the left, meter (painted) on the right.
    auto strip = area.removeFromTop(48).reduced(0, 9);
    strip.removeFromLeft(420);
    strip.removeFromRight(110);
    kits.setBounds(strip.removeFromLeft(KitSelector::kWidth));
    strip.removeFromLeft(12);
    randomizeKitButton.setBounds(strip.removeFromLeft(120));
    strip.removeFromLeft(6);
    exportKitButton.setBounds(strip.removeFromLeft(100));
    // Undo and redo in the free space between "Export Kit" and the meter,
    // which is painted from 106 px before the right edge.
    const auto undoArea = exportKitButton.getBounds().withX(exportKitButton.getRight() + 5).withWidth(44);
    undoButton.setBounds(undoArea);
    redoButton.setBounds(undoArea.translated(48, 0));

    auto padRow = area.removeFromTop(118);
    const int padWidth = (kWidth - 24) / kv::kNumInsts;
    for (auto* pad : pads)
        pad->setBounds(padRow.removeFromLeft(padWidth));

    area.removeFromTop(8);
    busArea = area.removeFromBottom(132);
    area.removeFromBottom(8);

    auto busInner = busArea.reduced(8, 6).withTrimmedTop(18);
    // Normalize, and the Format button below it: right-aligned beside the
    // knobs (4 px in from the column's edge), the pair centred on them. The
    // button reaches into the gap left of the column for its longer text.
    const auto exportColumn = busInner.removeFromRight(120);
    auto pair = exportColumn.withTrimmedRight(4).withLeft(exportColumn.getRight() - 144).withSizeKeepingCentre(140, 58);
    normalizeToggle.setBounds(pair.removeFromTop(28).removeFromRight(112));
    pair.removeFromTop(6);
    formatButton.setBounds(pair);
    layoutKnobRow(busInner, busKnobs, kBusCellWidth);

    // Left column, from the bottom up: two button rows, status line, waveform.
    auto column = area.removeFromLeft(360);
    const auto layoutButtonRow = [](juce::Rectangle<int> row, juce::Button& a, juce::Button& b, juce::Button& c) {
        const int third = row.getWidth() / 3;
        a.setBounds(row.removeFromLeft(third).reduced(2, 0));
        b.setBounds(row.removeFromLeft(third).reduced(2, 0));
        c.setBounds(row.reduced(2, 0));
    };
    layoutButtonRow(column.removeFromBottom(30), exportWavButton, exportVariationsButton, openFolderButton);
    column.removeFromBottom(6);
    layoutButtonRow(column.removeFromBottom(30), playButton, generateButton, mutateButton);
    column.removeFromBottom(6);
    auto statusRow = column.removeFromBottom(18);
    statusLabel.setBounds(statusRow);
    matcher.setQuestionArea(statusRow);
    // A job's progress and Cancel share the status line's row.
    cancelJobButton.setBounds(statusRow.removeFromRight(60));
    statusRow.removeFromRight(4);
    jobBar.setBounds(statusRow);
    column.removeFromBottom(4);
    waveView.setBounds(column);

    area.removeFromLeft(8);
    soundArea = area.removeFromTop(area.getHeight() / 2 + 10);
    area.removeFromTop(8);
    channelArea = area;
    // "Variations" at the right of the SOUND heading; its panel covers CHANNEL.
    variations.button.setBounds(soundArea.getRight() - 104, soundArea.getY() + 4, 92, 18);
    variations.setBounds(channelArea);

    layoutInstrumentKnobs();
}

//==============================================================================
void KnobSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const KorvaneProcessor::ScopedWheelChange wheelMade;
    juce::Slider::mouseWheelMove(e, wheel);
}

Knob::~Knob()
{
    if (parameter != nullptr && attachment != nullptr)
        for (; slider.openGestures > 0; --slider.openGestures)
            parameter->endChangeGesture();
}

std::unique_ptr<Knob> KorvaneEditor::makeKnob(const juce::String& paramId, const juce::String& labelText,
                                              juce::Colour colour)
{
    auto knob = std::make_unique<Knob>();
    auto& slider = knob->slider;
    slider.setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 15);
    slider.setColour(juce::Slider::rotarySliderFillColourId, colour);
    slider.setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    slider.setColour(juce::Slider::textBoxTextColourId, kInk);

    // The attachment gives the slider the parameter's range, skew, value and
    // value texts; a parameter the tree does not know leaves the slider bare.
    if (auto* param = proc.parameters.getParameter(paramId))
    {
        knob->parameter = param;
        knob->attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            proc.parameters, paramId, slider);
        slider.setDoubleClickReturnValue(true, param->convertFrom0to1(param->getDefaultValue()));
    }

    knob->nameLabel.setText(labelText, juce::dontSendNotification);
    knob->nameLabel.setJustificationType(juce::Justification::centred);
    knob->nameLabel.setFont(font(11.5f, false));
    knob->nameLabel.setColour(juce::Label::textColourId, kText);

    content.addAndMakeVisible(slider);
    content.addAndMakeVisible(knob->nameLabel);
    return knob;
}

void KorvaneEditor::buildInstrumentKnobs()
{
    instKnobs.clear();
    channelKnobs.clear();

    const int k = selectedInst;
    const auto accent = blendAccent(blendOf(proc.currentKitParams(), k));
    const auto& params = kv::kitDefs()[static_cast<size_t>(k)].params;

    // Slots 3..8 are the channel strip; tune, decay, blend and the instrument's
    // own parameters make up the sound.
    for (int s = 0; s < static_cast<int>(params.size()); ++s)
    {
        const juce::String id(kv::paramId(k, s));
        const juce::String caption(params[static_cast<size_t>(s)].label);
        if (s >= kv::kDrive && s <= kv::kPan)
            channelKnobs.push_back(makeKnob(id, caption, kInk.withAlpha(0.7f)));
        else
            instKnobs.push_back(makeKnob(id, caption, accent));
    }
    showKnobs(channelKnobs, !variations.isVisible());

    layoutInstrumentKnobs();
}

void KorvaneEditor::layoutInstrumentKnobs()
{
    // Inside each panel: 8 px margins at the sides, 6 px at top and bottom,
    // and 18 px for the heading.
    const auto knobRect = [](juce::Rectangle<int> panel) {
        return panel.reduced(8, 6).withTrimmedTop(18);
    };

    auto sound = knobRect(soundArea);
    const auto n = instKnobs.size();
    if (n < 8)
    {
        layoutKnobRow(sound, instKnobs, kSoundCellWidth);
    }
    else
    {
        const auto split = instKnobs.begin() + static_cast<std::ptrdiff_t>((n + 1) / 2);
        layoutKnobRow(sound.removeFromTop(sound.getHeight() / 2), instKnobs.begin(), split, kSoundCellWidth);
        layoutKnobRow(sound, split, instKnobs.end(), kSoundCellWidth);
    }

    layoutKnobRow(knobRect(channelArea), channelKnobs, kChannelCellWidth);
}

//==============================================================================
void KorvaneEditor::select(int index)
{
    const bool changed = index != selectedInst || instKnobs.empty();
    selectedInst = index;
    proc.selected.store(index);

    for (auto* pad : pads)
    {
        pad->isSelected = pad->index == index;
        pad->repaint();
    }

    // Show the pad's coarse thumbnail at once; the next tick asks for the detail.
    waveView.shownInst = index;
    waveView.thumb = pads[index]->thumb;
    waveView.repaint();
    proc.previewDirty[static_cast<size_t>(index)].store(true);
    variations.setInstrument(index);

    if (changed)
        buildInstrumentKnobs();
    content.repaint();
}

juce::Colour KorvaneEditor::selectedAccent() const
{
    return blendAccent(blendOf(proc.currentKitParams(), selectedInst));
}

void KorvaneEditor::setStatus(const juce::String& text)
{
    statusLabel.setText(text, juce::dontSendNotification);
}

//==============================================================================
void KorvaneEditor::showFinishedPreviews()
{
    for (auto& done : previews.takeFinished())
    {
        auto* pad = pads[done.inst];
        pad->thumb = std::move(done.pad);
        pad->repaint();
        if (done.withWave && done.inst == waveView.shownInst)
        {
            waveView.thumb = std::move(done.wave);
            waveView.repaint();
        }
    }
}

void KorvaneEditor::requestPreviews(const kv::KitParams& snapshot)
{
    int asked = 0;
    for (int i = 0; i < kv::kNumInsts && asked < kMaxRendersPerTick; ++i)
    {
        const int k = (i + previewCursor) % kv::kNumInsts;
        if (!proc.previewDirty[static_cast<size_t>(k)].exchange(false))
            continue;
        previews.request(k, snapshot, k == selectedInst);
        ++asked;
    }
    previewCursor = (previewCursor + 1) % kv::kNumInsts;
}

void KorvaneEditor::waitForPreviews()
{
    previews.waitUntilIdle();
    showFinishedPreviews();
}

void KorvaneEditor::timerCallback()
{
    const auto snap = proc.currentKitParams();

    // Previews: the renders finished since the last tick, then at most two
    // more for the background thread.
    showFinishedPreviews();
    requestPreviews(snap);

    // Pad flashes decay per tick and restart from the larger of the decayed
    // value and a new hit's velocity; below 0.01 they are cut to 0. The decay
    // is stored on every tick: were it stored only with a visible step, a flash
    // under 0.028 (whose per-tick step is below 0.005) would never reach 0.
    // Repaints still wait for a visible step, a hit, a blend change or the cut.
    for (auto* pad : pads)
    {
        const int k = pad->index;
        const float h = proc.hitFlash[static_cast<size_t>(k)].exchange(0.0f);
        const float f = std::max(kFlashDecay * pad->flash, h);
        const float next = f < 0.01f ? 0.0f : f;
        const float b = blendOf(snap, k);
        const bool visible = std::abs(next - pad->flash) > 0.005f || h > 0.0f
                             || std::abs(b - pad->blend) > 0.001f || (next == 0.0f && pad->flash != 0.0f);
        pad->flash = next;
        if (visible)
        {
            pad->blend = b;
            pad->repaint();
        }
    }

    // The selected instrument's blend colours its knobs and its section heading.
    const float b = blendOf(snap, selectedInst);
    if (std::abs(b - waveView.blend) > 0.001f)
    {
        waveView.blend = b;
        const auto accent = blendAccent(b);
        for (auto& knob : instKnobs)
            knob->slider.setColour(juce::Slider::rotarySliderFillColourId, accent);
        waveView.repaint();
        content.repaint(soundArea);
    }

    // An undo or redo may bring back another instrument.
    if (const int wanted = juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load()); wanted != selectedInst)
        select(wanted);
    if (proc.historyVersion() != shownHistoryVersion)
        refreshHistoryButtons();

    // The kit selector follows program changes from the host, "<" / ">" and undo.
    kits.followProcessor();

    // A project restored by the host while the editor is open brings its zoom.
    if (const float wanted = proc.editorScale.load(); wanted != knownZoom)
    {
        knownZoom = KorvaneProcessor::limitEditorScale(wanted);
        setZoom(knownZoom);
    }
    // ... and its export format; the host's rate may change too.
    refreshFormatButton();

    refreshJobStatus();

    content.repaint(content.getLocalBounds().getIntersection({ kWidth - 110, 16, 100, 18 }));
}
