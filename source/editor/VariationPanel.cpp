/*
 * Builds the Variations panel, its eight candidate cells and their heart toggles. A mode button, a
 * typed seed, the first opening or an instrument change calls makeCandidates. makeCandidates fills
 * each cell's values from kv::gen::variations and then calls renderCells. renderCells turns the
 * values into kit parameters and asks the renderer for one batch. While the panel is shown, a 30
 * ms timer calls refresh, which moves that batch's finished renders into their cells and plays any
 * audition that was waiting. Cells pass clicks, double-clicks and drags back to the panel's
 * audition, use and dragOut, which share the batch number, renderedRate and auditionWhenRendered
 * with the render path.
 */
#include "VariationPanel.h"

#include "Look.h"
#include "WaveView.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <utility>

namespace kvui
{

namespace
{

// Background of a cell's waveform, the waveform view's shade.
const juce::Colour kCellBg { 0xFF0E1012 };

// Separator placed between the parts of the heading and of the hint text in paint.
const juce::String kMiddleDot = juce::String::fromUTF8("\xc2\xb7");

// Captions of the lock toggles, in kv::LockGroup order from pitch on.
constexpr std::array<const char*, 4> kLockCaptions { "Pitch", "Decay", "Tone", "Strip" };
// Index i here pairs with kLockCaptions[i] and with lockButtons[i], which is how locks() maps each
// toggle to its group.
constexpr std::array<kv::LockGroup, 4> kLockGroups { kv::LockGroup::pitch, kv::LockGroup::decay,
                                                     kv::LockGroup::tone, kv::LockGroup::strip };

// A new seed for each press: nine digits at most, so it is easy to read out
// and type back.
std::int64_t newSeed()
{
    // nextInt(999999999) yields 0..999999998, so the seed is 1..999999999 and never 0.
    return 1 + juce::Random::getSystemRandom().nextInt(999999999);
}

const char* labelOf(int inst)
{
    // Clamped, so an out-of-range instrument shows the nearest end of the kit: -1 gives the first
    // label and kNumInsts gives the last.
    return kv::kitDefs()[static_cast<size_t>(juce::jlimit(0, kv::kNumInsts - 1, inst))].label;
}

} // namespace

//==============================================================================
HeartButton::HeartButton() : juce::Button("Like")
{
    // Each click flips the toggle state, which is what marks a candidate as a Breed parent.
    setClickingTogglesState(true);
    setTooltip("Like this candidate: Breed mixes the liked ones");
}

void HeartButton::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    // The 3 px inset keeps the 1.2 px outline inside the button's bounds.
    const auto r = getLocalBounds().toFloat().reduced(3.0f);
    const float h = r.getHeight();
    juce::Path heart;
    // Starts at the notch in the top middle, 30% down, then traces the left lobe, the bottom point
    // and the right lobe, and returns to the notch.
    heart.startNewSubPath(r.getCentreX(), r.getY() + h * 0.3f);
    heart.cubicTo(r.getCentreX(), r.getY(), r.getX(), r.getY(), r.getX(), r.getY() + h * 0.35f);
    heart.cubicTo(r.getX(), r.getY() + h * 0.65f, r.getCentreX(), r.getY() + h * 0.8f, r.getCentreX(),
                  r.getBottom());
    heart.cubicTo(r.getCentreX(), r.getY() + h * 0.8f, r.getRight(), r.getY() + h * 0.65f, r.getRight(),
                  r.getY() + h * 0.35f);
    heart.cubicTo(r.getRight(), r.getY(), r.getCentreX(), r.getY(), r.getCentreX(), r.getY() + h * 0.3f);
    heart.closeSubPath();

    // When on, the heart is filled and outlined in the same red, so the outline below only changes
    // colour when off.
    if (getToggleState())
    {
        g.setColour(juce::Colours::indianred);
        g.fillPath(heart);
    }
    g.setColour(getToggleState() ? juce::Colours::indianred : (highlighted ? kInk : kText));
    g.strokePath(heart, juce::PathStrokeType(1.2f));
}

//==============================================================================
VariationCell::VariationCell(VariationPanel& owner, int cellIndex) : index(cellIndex), panel(owner)
{
    useButton.getProperties().set(Look::kCompactProperty, true);
    useButton.setTooltip("Make this candidate the current sound");
    useButton.onClick = [this] { panel.use(index); };
    // The cell's border colour follows the heart's state in paint, so a click must repaint the
    // whole cell, not just the button.
    heart.onClick = [this] { repaint(); };
    addAndMakeVisible(useButton);
    addAndMakeVisible(heart);
}

void VariationCell::resized()
{
    // Top row: the number (painted), then "Use" and the heart at the right.
    auto top = getLocalBounds().reduced(4, 3).removeFromTop(18);
    // Right to left: the 18 px heart, a 4 px gap, then the 38 px "Use" button, leaving the left of
    // the row for the painted number.
    heart.setBounds(top.removeFromRight(18));
    top.removeFromRight(4);
    useButton.setBounds(top.removeFromRight(38));
}

void VariationCell::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(kCellBg);
    g.fillRoundedRectangle(bounds, 6.0f);
    g.setColour(heart.getToggleState() ? juce::Colours::indianred.withAlpha(0.8f) : kDim);
    g.drawRoundedRectangle(bounds.reduced(0.5f), 6.0f, 1.0f);

    g.setColour(kInk);
    g.setFont(font(13.0f, true));
    g.drawText(juce::String(index + 1), getLocalBounds().reduced(8, 3).removeFromTop(18),
               juce::Justification::left, false);

    // The waveform area starts 20 px down, below the 18 px top row.
    const auto wave = getLocalBounds().reduced(6, 4).withTrimmedTop(20).toFloat();
    // Three states: a render shown, a waiting text while values exist but no render has come, and
    // nothing at all before the first request.
    if (rendered)
    {
        thumb.draw(g, wave, blendAccent(blend), false);
    }
    else if (!values.empty())
    {
        g.setColour(kText);
        g.setFont(font(10.5f, false));
        g.drawText("rendering" + juce::String::fromUTF8("\xe2\x80\xa6"), wave, juce::Justification::centred, false);
    }
}

void VariationCell::mouseDown(const juce::MouseEvent&)
{
    // Each press starts undragged, so every press can give one drag-out.
    dragged = false;
}

void VariationCell::mouseDrag(const juce::MouseEvent& e)
{
    // The same hand movement as the waveform view's drag-out, at every zoom.
    if (dragged || !WaveView::reachedDragThreshold(e, *this))
        return;
    dragged = true; // one file per press
    panel.dragOut(index, *this);
}

// A press that turned into a drag plays nothing. In a double-click, the first release auditions
// and the second is left to mouseDoubleClick.
void VariationCell::mouseUp(const juce::MouseEvent& e)
{
    // The second click of a double-click uses the candidate instead.
    if (!dragged && e.getNumberOfClicks() < 2)
        panel.audition(index);
}

void VariationCell::mouseDoubleClick(const juce::MouseEvent&)
{
    panel.use(index);
}

//==============================================================================
VariationPanel::VariationPanel(KorvaneProcessor& processor)
    : startExternalDrag([](const juce::StringArray& files, juce::Component* source) {
          // Files are offered as copies (false), with no completion callback.
          return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, source, nullptr);
      }),
      proc(processor)
{
    button.setTooltip("Eight candidates of this sound to audition, breed and use");
    button.getProperties().set(Look::kCompactProperty, true);
    // The panel shows its state through this button, and visibilityChanged sets its toggle without
    // a notification so this handler does not run again.
    button.onClick = [this] { toggle(); };

    mutateButton.setTooltip("Eight variations of the current sound");
    freshButton.setTooltip("Eight newly generated sounds");
    breedButton.setTooltip("Eight children of the liked candidates");
    mutateButton.onClick = [this] { makeCandidates(kv::gen::VariationMode::mutate); };
    freshButton.onClick = [this] { makeCandidates(kv::gen::VariationMode::fresh); };
    breedButton.onClick = [this] { makeCandidates(kv::gen::VariationMode::breed); };
    for (auto* b : { &mutateButton, &freshButton, &breedButton })
        addAndMakeVisible(b);

    amountSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    amountSlider.setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    amountSlider.setRange(kv::gen::kSubtle, kv::gen::kWild);
    amountSlider.setValue(kv::gen::kDefaultAmount, juce::dontSendNotification);
    amountSlider.setDoubleClickReturnValue(true, kv::gen::kDefaultAmount);
    amountSlider.setColour(juce::Slider::trackColourId, kBrass);
    amountSlider.setColour(juce::Slider::backgroundColourId, kDim);
    amountSlider.setColour(juce::Slider::thumbColourId, kInk);
    amountSlider.setTooltip("How far Mutate and Breed move the sound");
    addAndMakeVisible(amountSlider);

    for (size_t i = 0; i < lockButtons.size(); ++i)
    {
        lockButtons[i].setButtonText(kLockCaptions[i]);
        lockButtons[i].setTooltip(juce::String("Keep the current ") + juce::String(kLockCaptions[i]).toLowerCase()
                                  + " values in every candidate");
        addAndMakeVisible(lockButtons[i]);
    }

    // Typed seeds may have up to 18 digits, which always fit in int64 (the largest, eighteen
    // nines, is below about 9.22e18), so getLargeIntValue cannot overflow.
    seedField.setInputRestrictions(18, "0123456789");
    seedField.setFont(font(12.0f, false));
    seedField.setJustification(juce::Justification::centredLeft);
    seedField.setColour(juce::TextEditor::backgroundColourId, kPanel2);
    seedField.setColour(juce::TextEditor::textColourId, kInk);
    seedField.setColour(juce::TextEditor::outlineColourId, kDim);
    seedField.setColour(juce::TextEditor::focusedOutlineColourId, kBrass);
    seedField.setTooltip("The candidates' seed: type one and press Enter to make its candidates");
    seedField.onReturnKey = [this] { seedEntered(); };
    // Escape typed in the seed field closes the panel, as keyPressed does when the panel has
    // focus.
    seedField.onEscapeKey = [this] { close(); };
    addAndMakeVisible(seedField);

    for (int i = 0; i < kv::gen::kVariationCount; ++i)
    {
        cells[static_cast<size_t>(i)] = std::make_unique<VariationCell>(*this, i);
        addAndMakeVisible(*cells[static_cast<size_t>(i)]);
    }
}

VariationPanel::~VariationPanel()
{
    // Stops the polling before the members go, so refresh cannot run during destruction.
    stopTimer();
}

//==============================================================================
void VariationPanel::open()
{
    setVisible(true);
}

void VariationPanel::close()
{
    setVisible(false);
}

void VariationPanel::toggle()
{
    setVisible(!isVisible());
}

void VariationPanel::visibilityChanged()
{
    const bool shown = isVisible();
    button.setToggleState(shown, juce::dontSendNotification);
    if (shown)
    {
        // Opening shows candidates at once: eight variations of the sound.
        if (cells[0]->values.empty())
            makeCandidates(lastMode);
        // Polls every 30 ms, and only while the panel is shown.
        startTimer(30);
    }
    else
    {
        stopTimer();
    }
    if (onOpenChanged)
        onOpenChanged(shown);
}

void VariationPanel::setInstrument(int index)
{
    // The same instrument keeps its candidates, hearts and renders.
    if (index == inst)
        return;
    inst = juce::jlimit(0, kv::kNumInsts - 1, index);
    // The candidates were another instrument's: gone, and their renders too.
    batch = renders.request(inst, {}, kv::kExportRate, 0.0f);
    auditionWhenRendered = -1;
    for (auto& cell : cells)
    {
        cell->values.clear();
        cell->rendered = false;
        cell->hit = {};
        cell->thumb = {};
        cell->heart.setToggleState(false, juce::dontSendNotification);
        cell->repaint();
    }
    // Clears the request kept for lastRequest, since it described the dropped candidates.
    request = {};
    seedField.clear();
    repaint();
    if (isVisible())
        makeCandidates(lastMode);
}

kv::gen::Locks VariationPanel::locks() const
{
    kv::gen::Locks result;
    for (size_t i = 0; i < lockButtons.size(); ++i)
        if (lockButtons[i].getToggleState())
            result.lock(kLockGroups[i]);
    return result;
}

void VariationPanel::makeCandidates(kv::gen::VariationMode mode, std::optional<std::int64_t> seed)
{
    kv::gen::VariationRequest next;
    next.inst = static_cast<kv::Inst>(inst);
    next.mode = mode;
    next.seed = seed.has_value() ? *seed : newSeed();
    next.amount = static_cast<float>(amountSlider.getValue());
    next.locks = locks();
    // Only hearted cells that hold values become parents; with none, the parents list stays empty.
    if (mode == kv::gen::VariationMode::breed)
        for (const auto& cell : cells)
            if (cell->heart.getToggleState() && !cell->values.empty())
                next.parents.push_back(cell->values);

    const auto candidates = kv::gen::variations(next, proc.instrumentPositions(inst));
    // The loop stops at the shorter of the cell array and the candidate list.
    for (size_t i = 0; i < cells.size() && i < candidates.size(); ++i)
    {
        cells[i]->values = candidates[i];
        // New candidates start unliked, so the next Breed uses only hearts set on them.
        cells[i]->heart.setToggleState(false, juce::dontSendNotification);
    }

    request = std::move(next);
    lastMode = mode;
    seedField.setText(juce::String(request.seed), juce::dontSendNotification);
    // Drops a pending audition so that an index chosen for an old candidate does not play the new
    // one.
    auditionWhenRendered = -1;
    renderCells();
}

double VariationPanel::outputRate() const
{
    // A processor that reports rate 0 falls back to the export rate.
    return proc.getSampleRate() > 0.0 ? proc.getSampleRate() : static_cast<double>(kv::kExportRate);
}

void VariationPanel::renderCells()
{
    // Each candidate is the current kit with the instrument's values replaced.
    const auto base = proc.currentKitParams();
    std::vector<kv::KitParams> sounds;
    for (auto& cell : cells)
    {
        if (cell->values.empty())
            continue;
        sounds.push_back(kv::gen::withPositions(base, static_cast<kv::Inst>(inst), cell->values));
        // Reads the blend slot of this instrument's block, for example slot 2 * kSlotsPerInst +
        // kBlend for inst 2, for the waveform's colour.
        cell->blend = sounds.back()[inst * kv::kSlotsPerInst + kv::kBlend];
        cell->rendered = false;
        cell->hit = {};
        cell->thumb = {};
        cell->repaint();
    }
    // Stored so that audition can tell when the output rate has moved since this batch.
    renderedRate = outputRate();
    batch = renders.request(inst, std::move(sounds), renderedRate, proc.lastAuditionVelocity());
}

void VariationPanel::seedEntered()
{
    const auto text = seedField.getText().trim();
    // Empty or non-digit text is ignored, leaving the candidates as they are.
    if (text.isEmpty() || !text.containsOnly("0123456789"))
        return;
    // The typed seed reruns the last mode with the current amount, locks and (for breed) hearts.
    makeCandidates(lastMode, text.getLargeIntValue());
}

//==============================================================================
void VariationPanel::audition(int index)
{
    if (index < 0 || index >= kv::gen::kVariationCount)
        return;
    auto& cell = *cells[static_cast<size_t>(index)];
    if (cell.values.empty())
        return;
    // A cached render is played only if it was made at the current output rate.
    if (cell.rendered && renderedRate == outputRate())
    {
        proc.auditionRendered(cell.hit);
        return;
    }
    // The output's rate changed since the renders: render them again at it
    // (the candidates stay), and play this one when it arrives.
    if (renderedRate != outputRate())
        renderCells();
    auditionWhenRendered = index;
}

void VariationPanel::use(int index)
{
    if (index < 0 || index >= kv::gen::kVariationCount)
        return;
    const auto& cell = *cells[static_cast<size_t>(index)];
    if (cell.values.empty())
        return;
    // Changes the processor's sound, under an undo name with the instrument's label.
    proc.applyInstrumentPositions(inst, cell.values, "Use Variation " + juce::String(labelOf(inst)));
}

void VariationPanel::dragOut(int index, juce::Component& source)
{
    if (index < 0 || index >= kv::gen::kVariationCount)
        return;
    const auto& cell = *cells[static_cast<size_t>(index)];
    if (cell.values.empty())
        return;

    // The candidate's WAV is written as the waveform view's drag-out writes
    // the current sound's.
    const auto snapshot = kv::gen::withPositions(proc.currentKitParams(), static_cast<kv::Inst>(inst), cell.values);
    WaveView::dragOutSound(proc, snapshot, inst, source, startExternalDrag, onStatus);
}

bool VariationPanel::keyPressed(const juce::KeyPress& key)
{
    if (key == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    const int code = key.getKeyCode();
    // Only unmodified digits count: '1' plays index 0, '3' index 2, and '1' + kVariationCount and
    // above are left to other handlers.
    if (!key.getModifiers().isAnyModifierKeyDown() && code >= '1' && code < '1' + kv::gen::kVariationCount)
    {
        audition(code - '1');
        return true;
    }
    return false;
}

void VariationPanel::refresh()
{
    for (auto& done : renders.takeFinished())
    {
        // Results from a superseded batch, or with an index outside the cells, are thrown away.
        if (done.batch != batch || done.index < 0 || done.index >= kv::gen::kVariationCount)
            continue;
        auto& cell = *cells[static_cast<size_t>(done.index)];
        cell.hit = std::move(done.hit);
        cell.thumb = std::move(done.thumb);
        cell.rendered = true;
        cell.repaint();
        // Plays the audition that was asked for while this render was still pending, once only.
        if (auditionWhenRendered == done.index)
        {
            auditionWhenRendered = -1;
            proc.auditionRendered(cell.hit);
        }
    }
}

void VariationPanel::waitForRenders()
{
    renders.waitUntilIdle();
    // After the wait, every render of the newest batch has finished, so this refresh fills all its
    // cells.
    refresh();
}

//==============================================================================
void VariationPanel::paint(juce::Graphics& g)
{
    g.setColour(kPanel);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);

    g.setColour(kBrass);
    g.setFont(font(11.0f, true));
    // The heading's box runs from x = 12 to headingWidth, matching the space resized leaves for it
    // in row 1.
    g.drawText(juce::String(labelOf(inst)).toUpperCase() + "  " + kMiddleDot + "  VARIATIONS",
               juce::Rectangle<int>(12, 6, std::max(headingWidth - 12, 0), 22), juce::Justification::centredLeft,
               true);

    g.setColour(kText);
    g.setFont(font(10.5f, false));
    g.drawText("Subtle", subtleArea, juce::Justification::centredRight, false);
    g.drawText("Wild", wildArea, juce::Justification::centredLeft, false);
    g.drawText("Seed", seedLabelArea, juce::Justification::centredRight, false);
    g.drawText("click plays  " + kMiddleDot + "  double-click uses  " + kMiddleDot + "  drag to a DAW", hintArea,
               juce::Justification::centredRight, true);
}

void VariationPanel::resized()
{
    auto inner = getLocalBounds().reduced(8, 6);

    // Row 1: the heading (painted), the four locks and the seed.
    auto row1 = inner.removeFromTop(22);
    // The inset of 8 is already taken, so removing headingWidth - 8 puts the first lock at x =
    // headingWidth.
    row1.removeFromLeft(headingWidth - 8);
    for (auto& lock : lockButtons)
        lock.setBounds(row1.removeFromLeft(64));
    row1.removeFromLeft(8);
    seedLabelArea = row1.removeFromLeft(36);
    row1.removeFromLeft(6);
    // The seed field is at most 110 px, narrower when the row has less room.
    seedField.setBounds(row1.removeFromLeft(std::min(row1.getWidth(), 110)));
    inner.removeFromTop(4);

    // Row 2: Mutate with its amount, Fresh, Breed, and the hint.
    auto row2 = inner.removeFromTop(24);
    mutateButton.setBounds(row2.removeFromLeft(72));
    row2.removeFromLeft(4);
    subtleArea = row2.removeFromLeft(40);
    row2.removeFromLeft(4);
    amountSlider.setBounds(row2.removeFromLeft(120));
    row2.removeFromLeft(4);
    wildArea = row2.removeFromLeft(30);
    row2.removeFromLeft(8);
    freshButton.setBounds(row2.removeFromLeft(72));
    row2.removeFromLeft(6);
    breedButton.setBounds(row2.removeFromLeft(72));
    row2.removeFromLeft(8);
    // The hint gets whatever is left of row 2, and paint right-aligns it with ellipsis.
    hintArea = row2;
    inner.removeFromTop(6);

    // The cells: four columns, two rows, 6 px apart.
    constexpr int kColumns = 4;
    constexpr int kGap = 6;
    const int rows = kv::gen::kVariationCount / kColumns;
    // For example, an inner width of 600 gives (600 - 3 * 6) / 4 = 145 px per cell; max(0) stops a
    // negative size when the panel is very small.
    const int cellWidth = std::max((inner.getWidth() - (kColumns - 1) * kGap) / kColumns, 0);
    const int cellHeight = std::max((inner.getHeight() - (rows - 1) * kGap) / rows, 0);
    for (int i = 0; i < kv::gen::kVariationCount; ++i)
    {
        // Cells fill row by row, so candidates 1 to 4 are on top and 5 to 8 below.
        const int column = i % kColumns;
        const int row = i / kColumns;
        cells[static_cast<size_t>(i)]->setBounds(inner.getX() + column * (cellWidth + kGap),
                                                 inner.getY() + row * (cellHeight + kGap), cellWidth, cellHeight);
    }
}

} // namespace kvui
