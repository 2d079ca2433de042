#include "PluginEditor.h"

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "model/Catalogue.h"
#include "model/ParamLayout.h"
#include "processor/PluginProcessor.h"
#include "render/RenderHit.h"

#include <algorithm>
#include <iterator>
#include <cmath>

using namespace kvui;

namespace
{

// Preview renders: half the export rate and at most 4 s keep two of them
// cheap enough for one 33 ms tick.
constexpr int kMaxRendersPerTick = 2;
constexpr float kPreviewMaxSeconds = 4.0f;
constexpr int kPadBins = 90;
constexpr int kWaveBins = 400;

// A hit flash keeps 82 % per tick, about 0.76 s from 0.9 to nothing.
constexpr float kFlashDecay = 0.82f;

// Knob cells never grow wider than these (pixels).
constexpr int kSoundCellWidth = 104;
constexpr int kChannelCellWidth = 92;
constexpr int kBusCellWidth = 110;

const juce::String kMiddleDot = juce::String::fromUTF8("\xc2\xb7");

juce::String exportFailed(const juce::File& folder)
{
    return "Export failed: could not write to " + folder.getFullPathName();
}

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

float blendOf(const kv::KitParams& snap, int inst)
{
    return snap[inst * kv::kSlotsPerInst + kv::kBlend];
}

} // namespace

//==============================================================================
KorvaneEditor::KorvaneEditor(KorvaneProcessor& p)
    : juce::AudioProcessorEditor(p), proc(p), waveView(p)
{
    revealFile = [](const juce::File& f) { f.revealToUser(); };

    setLookAndFeel(&look);
    selectedInst = juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load());

    for (int i = 0; i < kv::kNumInsts; ++i)
    {
        auto* pad = pads.add(std::make_unique<Pad>(i));
        pad->onHit = [this](int inst, float velocity) { padHit(inst, velocity); };
        addAndMakeVisible(pad);
    }

    addAndMakeVisible(waveView);
    waveView.onStatus = [this](const juce::String& text) { setStatus(text); };

    askKitName = [this](std::function<void(const juce::String&)> done) {
        auto* window = new juce::AlertWindow("Save Kit", "A name for this kit:", juce::MessageBoxIconType::NoIcon, this);
        window->addTextEditor("name", proc.currentKitName());
        window->addButton("Save", 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton("Cancel", 0, juce::KeyPress(juce::KeyPress::escapeKey));
        window->enterModalState(true, juce::ModalCallbackFunction::create([window, done](int result) {
            if (result == 1)
                done(window->getTextEditorContents("name"));
        }), true);
    };
    confirmReplaceKit = [this](const juce::String& name, std::function<void(bool)> done) {
        juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, "Replace Kit",
                                           "A kit named \"" + name + "\" exists already. Replace it?", "Replace",
                                           "Cancel", this,
                                           juce::ModalCallbackFunction::create([done](int r) { done(r == 1); }));
    };

    programBox.beforePopup = [this] { refreshKitList(); };
    refreshKitList();

    programBox.onChange = [this] { programChosen(); };
    prevButton.onClick = [this] { stepProgram(-1); };
    nextButton.onClick = [this] { stepProgram(+1); };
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

    addAndMakeVisible(programBox);
    for (juce::TextButton* b : std::initializer_list<juce::TextButton*> { &prevButton, &nextButton, &randomizeKitButton, &exportKitButton, &playButton,
                     &generateButton, &mutateButton, &exportWavButton, &exportVariationsButton,
                     &openFolderButton, &undoButton, &redoButton })
        addAndMakeVisible(b);
    refreshHistoryButtons();
    // The editor takes the keyboard focus for its undo and redo keys.
    setWantsKeyboardFocus(true);

    statusLabel.setFont(font(11.0f, false));
    statusLabel.setColour(juce::Label::textColourId, kText);
    statusLabel.setText("Samples go to " + proc.getExportRoot().getFullPathName(), juce::dontSendNotification);
    addAndMakeVisible(statusLabel);

    for (const auto& bus : kv::busDefs())
        busKnobs.push_back(makeKnob(bus.id, bus.label, kInk.withAlpha(0.7f)));

    if (proc.parameters.getParameter(kv::kNormalizeId) != nullptr)
        normalizeAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
            proc.parameters, kv::kNormalizeId, normalizeToggle);
    normalizeToggle.setTooltip("Peak-normalise exported WAVs to -0.3 dBFS");
    addAndMakeVisible(normalizeToggle);

    // Every pad's thumbnail is rendered during the first ticks.
    for (auto& dirty : proc.previewDirty)
        dirty.store(true);

    buildInstrumentKnobs();
    setSize(kWidth, kHeight);
    select(selectedInst);
    startTimer(kRefreshMs);
}

KorvaneEditor::~KorvaneEditor()
{
    stopTimer();
    // The look-and-feel goes before any child that uses it.
    setLookAndFeel(nullptr);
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

    addAndMakeVisible(slider);
    addAndMakeVisible(knob->nameLabel);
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
void KorvaneEditor::paint(juce::Graphics& g)
{
    const int w = getWidth();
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

void KorvaneEditor::resized()
{
    // Every take below is limited to what is left of its rectangle.
    auto area = getLocalBounds().reduced(12, 0);

    // Header: title and tag line (painted) on the left, meter (painted) on the right.
    auto strip = area.removeFromTop(48).reduced(0, 9);
    strip.removeFromLeft(420);
    strip.removeFromRight(110);
    prevButton.setBounds(strip.removeFromLeft(28));
    strip.removeFromLeft(4);
    programBox.setBounds(strip.removeFromLeft(180));
    strip.removeFromLeft(4);
    nextButton.setBounds(strip.removeFromLeft(28));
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
    const int padWidth = (getWidth() - 24) / kv::kNumInsts;
    for (auto* pad : pads)
        pad->setBounds(padRow.removeFromLeft(padWidth));

    area.removeFromTop(8);
    busArea = area.removeFromBottom(132);
    area.removeFromBottom(8);

    auto busInner = busArea.reduced(8, 6).withTrimmedTop(18);
    normalizeToggle.setBounds(busInner.removeFromRight(120).withSizeKeepingCentre(112, 28));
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
    statusLabel.setBounds(column.removeFromBottom(18));
    column.removeFromBottom(4);
    waveView.setBounds(column);

    area.removeFromLeft(8);
    soundArea = area.removeFromTop(area.getHeight() / 2 + 10);
    area.removeFromTop(8);
    channelArea = area;

    layoutInstrumentKnobs();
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

    // Show the pad's coarse thumbnail at once; the next tick renders the detail.
    waveView.shownInst = index;
    waveView.thumb = pads[index]->thumb;
    waveView.repaint();
    proc.previewDirty[static_cast<size_t>(index)].store(true);

    if (changed)
        buildInstrumentKnobs();
    repaint();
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
void KorvaneEditor::padHit(int inst, float velocity)
{
    select(inst);
    proc.audition(inst, velocity);
}

void KorvaneEditor::refreshKitList()
{
    userKits = kvkits::listUserKits();
    programBox.clear(juce::dontSendNotification);
    // Programs without a name get no item (the combo box refuses empty texts).
    for (int j = 0; j < proc.getNumPrograms(); ++j)
        if (const auto name = proc.getProgramName(j); name.isNotEmpty())
            programBox.addItem(name, kFirstFactoryItem + j);
    if (!userKits.empty())
    {
        programBox.addSeparator();
        for (size_t j = 0; j < userKits.size(); ++j)
            programBox.addItem(userKits[j].name, kFirstUserItem + static_cast<int>(j));
    }
    programBox.addSeparator();
    programBox.addItem(juce::String::fromUTF8("Save Kit\xe2\x80\xa6"), kSaveKitItem);
    programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);
}

int KorvaneEditor::currentKitItem() const
{
    if (const auto name = proc.currentUserKitName(); name.isNotEmpty())
    {
        for (size_t j = 0; j < userKits.size(); ++j)
            if (userKits[j].name == name)
                return kFirstUserItem + static_cast<int>(j);
        return 0; // a kit not (or no longer) in the folder: no item shows
    }
    return kFirstFactoryItem + proc.getCurrentProgram();
}

void KorvaneEditor::programChosen()
{
    const int id = programBox.getSelectedId();
    if (id == kSaveKitItem)
    {
        programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);
        saveKit();
        return;
    }
    if (id >= kFirstUserItem && id < kFirstUserItem + static_cast<int>(userKits.size()))
    {
        loadUserKit(userKits[static_cast<size_t>(id - kFirstUserItem)]);
        return;
    }
    const int i = id - kFirstFactoryItem;
    if (i >= 0 && i < proc.getNumPrograms() && id != currentKitItem())
        proc.chooseKit(i);
}

void KorvaneEditor::stepProgram(int delta)
{
    // Through the factory kits and then the user's kits, wrapping in both
    // directions; the selector follows on the next tick.
    const int factory = proc.getNumPrograms();
    const int n = factory + static_cast<int>(userKits.size());
    if (n < 1)
        return;
    const int item = currentKitItem();
    int c = item >= kFirstUserItem ? factory + item - kFirstUserItem : item - kFirstFactoryItem;
    if (item == 0)
        c = delta > 0 ? n - 1 : 0; // a kit not in the list: step from its ends
    const int next = ((c + delta) % n + n) % n;
    if (next < factory)
        proc.chooseKit(next);
    else
        loadUserKit(userKits[static_cast<size_t>(next - factory)]);
}

void KorvaneEditor::loadUserKit(const kvkits::UserKit& kit)
{
    juce::MemoryBlock data;
    juce::String problem;
    if (!kvkits::readStateFile(kit.file, data, problem))
    {
        setStatus("Kit not loaded: " + kit.file.getFileName() + " " + problem);
        programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);
        return;
    }
    if (!proc.loadSoundState(data.getData(), static_cast<int>(data.getSize()), "Kit " + kit.name, kit.name))
    {
        setStatus("Kit not loaded: " + kit.file.getFileName() + " is not a Korvane state");
        programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);
        return;
    }
    setStatus("Kit " + kit.name);
    select(juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load()));
    programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);
}

void KorvaneEditor::saveKit()
{
    if (!askKitName)
        return;
    juce::Component::SafePointer<KorvaneEditor> self(this);
    askKitName([self](const juce::String& typed) {
        if (self == nullptr)
            return;
        juce::String clean, problem;
        if (!kvkits::checkKitName(typed, clean, problem))
        {
            self->setStatus("Kit not saved: " + problem);
            return;
        }
        if (kvkits::userKitFile(clean).exists() && self->confirmReplaceKit)
        {
            self->confirmReplaceKit(clean, [self, clean](bool replace) {
                if (self != nullptr && replace)
                    self->saveKitNamed(clean, true);
            });
            return;
        }
        self->saveKitNamed(clean, false);
    });
}

void KorvaneEditor::saveKitNamed(const juce::String& name, bool replace)
{
    // The kit takes its name first, so the saved state carries it.
    const juce::String before = proc.currentUserKitName();
    proc.setCurrentKitName(name);
    juce::MemoryBlock state;
    proc.getStateInformation(state);
    juce::String problem;
    if (!kvkits::saveUserKit(name, state, replace, problem))
    {
        proc.setCurrentKitName(before);
        setStatus("Kit not saved: " + problem);
        return;
    }
    setStatus("Saved kit " + name + " in " + kvkits::userKitFolder().getFullPathName());
    refreshKitList();
}

void KorvaneEditor::randomizeKit()
{
    proc.randomizeKit();
    setStatus("New kit generated");
}

void KorvaneEditor::undo()
{
    if (!proc.canUndo())
        return;
    const auto name = proc.undoStepName();
    proc.undo();
    setStatus("Undid " + name);
    refreshHistoryButtons();
}

void KorvaneEditor::redo()
{
    if (!proc.canRedo())
        return;
    const auto name = proc.redoStepName();
    proc.redo();
    setStatus("Redid " + name);
    refreshHistoryButtons();
}

void KorvaneEditor::refreshHistoryButtons()
{
    shownHistoryVersion = proc.historyVersion();
    undoButton.setEnabled(proc.canUndo());
    redoButton.setEnabled(proc.canRedo());
    undoButton.setTooltip(proc.canUndo() ? "Undo " + proc.undoStepName() : juce::String("Nothing to undo"));
    redoButton.setTooltip(proc.canRedo() ? "Redo " + proc.redoStepName() : juce::String("Nothing to redo"));
}

bool KorvaneEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    if (!mods.isCommandDown())
        return false;
    const int code = key.getKeyCode();
    const bool z = code == 'Z' || code == 'z';
    const bool y = code == 'Y' || code == 'y';
    if (z && !mods.isShiftDown())
    {
        undo();
        return true;
    }
    if ((z && mods.isShiftDown()) || (y && !mods.isShiftDown()))
    {
        redo();
        return true;
    }
    return false;
}

void KorvaneEditor::exportKit()
{
    const auto folder = kvexport::exportKit(proc.currentKitParams(), proc.currentKitName(), proc.getExportRoot(),
                                            proc.normalizeExports(), kvexport::timeStamp())
                            .written;
    if (folder == juce::File())
    {
        setStatus(exportFailed(proc.getExportRoot()));
        return;
    }
    setStatus("Kit exported to " + folder.getFullPathName());
    lastExport = folder.getFullPathName();
}

namespace
{
// The sampler formats in menu order, with their items' texts.
struct SamplerItem
{
    kvexport::Format format;
    const char* text;
    const char* done; // the status line's word for what was written
};
constexpr SamplerItem kSamplerItems[] = {
    { kvexport::Format::sfz, "Export as SFZ instrument", "SFZ instrument" },
    { kvexport::Format::hydrogen, "Export as Hydrogen drumkit", "Hydrogen drumkit" },
    { kvexport::Format::drumgizmo, "Export as DrumGizmo kit", "DrumGizmo kit" },
};
} // namespace

void KorvaneEditor::showSamplerExportMenu()
{
    juce::PopupMenu menu;
    for (int i = 0; i < static_cast<int>(std::size(kSamplerItems)); ++i)
        menu.addItem(kFirstSamplerItem + i, kSamplerItems[i].text);
    juce::Component::SafePointer<KorvaneEditor> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&exportKitButton), [self](int chosen) {
        if (self != nullptr && chosen != 0)
            self->samplerExportChosen(chosen);
    });
}

void KorvaneEditor::samplerExportChosen(int itemId)
{
    const int i = itemId - kFirstSamplerItem;
    if (i < 0 || i >= static_cast<int>(std::size(kSamplerItems)))
        return;
    const auto& item = kSamplerItems[i];
    // The command line's defaults: 4 velocity layers of 4 round robins.
    kvexport::InstrumentOptions options;
    options.normalize = proc.normalizeExports();
    const auto folder = kvexport::exportInstrument(proc.currentKitParams(), proc.currentKitName(), item.format, options,
                                                   proc.getExportRoot(), kvexport::timeStamp())
                            .folder;
    if (folder == juce::File())
    {
        setStatus(exportFailed(proc.getExportRoot()));
        return;
    }
    setStatus(juce::String(item.done) + " exported to " + folder.getFullPathName());
    lastExport = folder.getFullPathName();
}

void KorvaneEditor::play()
{
    proc.audition(selectedInst, 0.9f);
}

void KorvaneEditor::generate()
{
    proc.randomize(selectedInst);
    proc.audition(selectedInst, 0.9f);
}

void KorvaneEditor::mutate()
{
    proc.mutate(selectedInst);
    proc.audition(selectedInst, 0.9f);
}

void KorvaneEditor::exportWav()
{
    const auto file = kvexport::exportHit(proc.currentKitParams(), proc.currentKitName(), selectedInst, 1,
                                          proc.getExportRoot(), proc.normalizeExports(), kvexport::timeStamp())
                          .written;
    if (file == juce::File())
    {
        setStatus(exportFailed(proc.getExportRoot().getChildFile(juce::File::createLegalFileName(proc.currentKitName()))));
        return;
    }
    setStatus("Saved " + file.getFileName());
    lastExport = file.getFullPathName();
}

void KorvaneEditor::exportVariations()
{
    const auto folder = kvexport::exportHit(proc.currentKitParams(), proc.currentKitName(), selectedInst, 8,
                                            proc.getExportRoot(), proc.normalizeExports(), kvexport::timeStamp())
                            .written;
    if (folder == juce::File())
    {
        setStatus(exportFailed(proc.getExportRoot().getChildFile(juce::File::createLegalFileName(proc.currentKitName()))));
        return;
    }
    setStatus("8 round-robin variations in " + folder.getFileName());
    lastExport = folder.getFullPathName();
}

void KorvaneEditor::openFolder()
{
    // The last export if it is still there, otherwise the export root.
    juce::File target;
    if (lastExport.isNotEmpty() && juce::File(lastExport).exists())
        target = juce::File(lastExport);
    else
        target = proc.getExportRoot();

    if (!target.exists())
        target.createDirectory();
    if (revealFile)
        revealFile(target);
}

//==============================================================================
void KorvaneEditor::timerCallback()
{
    const auto snap = proc.currentKitParams();

    // Previews: at most two renders per tick, scanning from a start that moves
    // on by one each tick so no instrument waits behind the others.
    int renders = 0;
    for (int i = 0; i < kv::kNumInsts && renders < kMaxRendersPerTick; ++i)
    {
        const int k = (i + previewCursor) % kv::kNumInsts;
        if (!proc.previewDirty[static_cast<size_t>(k)].exchange(false))
            continue;

        const auto hit = kv::renderHit(snap, static_cast<kv::Inst>(k), static_cast<float>(Thumb::kPreviewRate),
                                       1.0f, kPreviewMaxSeconds, false, 1);
        ++renders;
        pads[k]->thumb.fill(hit, kPadBins);
        pads[k]->repaint();
        if (k == selectedInst)
        {
            waveView.thumb.fill(hit, kWaveBins);
            waveView.repaint();
        }
    }
    previewCursor = (previewCursor + 1) % kv::kNumInsts;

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
        repaint(soundArea);
    }

    // An undo or redo may bring back another instrument.
    if (const int wanted = juce::jlimit(0, kv::kNumInsts - 1, proc.selected.load()); wanted != selectedInst)
        select(wanted);
    if (proc.historyVersion() != shownHistoryVersion)
        refreshHistoryButtons();

    // The kit selector follows program changes from the host, "<" / ">" and undo.
    if (programBox.getSelectedId() != currentKitItem())
        programBox.setSelectedId(currentKitItem(), juce::dontSendNotification);

    repaint(getLocalBounds().getIntersection({ getWidth() - 110, 16, 100, 18 }));
}
