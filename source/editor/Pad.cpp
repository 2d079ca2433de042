/*
 * Draws one instrument's pad and turns presses and file drops into its callbacks, passing each one
 * the pad's own index. A right-click fires onHit before onMenu.
 */
#include "Pad.h"

#include "Look.h"
#include "model/Catalogue.h"

namespace kvui
{

Pad::Pad(int instrumentIndex) : index(instrumentIndex) {}

Pad::~Pad() = default;

float Pad::velocityAt(float y, int height)
{
    // y = 0 gives 0.35, half the height 0.725, and the bottom edge 1.1, clamped to 1.0; jmax keeps
    // a zero height from dividing by zero.
    return juce::jlimit(0.2f, 1.0f, 0.35f + 0.75f * y / static_cast<float>(juce::jmax(height, 1)));
}

void Pad::mouseDown(const juce::MouseEvent& e)
{
    // Any mouse button plays; lower on the pad is louder.
    if (onHit)
        onHit(index, velocityAt(e.position.y, getHeight()));
    // onHit runs first, so a right-click plays the pad before its menu opens.
    if (e.mods.isPopupMenu() && onMenu)
        onMenu(index);
}

bool Pad::isInterestedInFileDrag(const juce::StringArray& files)
{
    return onFilesDropped != nullptr && !files.isEmpty();
}

void Pad::filesDropped(const juce::StringArray& files, int, int)
{
    if (onFilesDropped && !files.isEmpty())
        onFilesDropped(index, files);
}

void Pad::paint(juce::Graphics& g)
{
    constexpr float corner = 9.0f;
    const auto r = getLocalBounds().toFloat().reduced(3.0f);
    // The accent follows blend, the instrument's Synth/Natural value.
    const auto accent = blendAccent(blend);

    // An idle pad is already slightly lighter than the panels.
    g.setColour(kPanel.brighter(0.03f + 0.25f * flash));
    g.fillRoundedRectangle(r, corner);

    // The selected pad gets a 2 px ring in its accent; the others a 1 px dim one.
    if (isSelected)
    {
        g.setColour(accent);
        g.drawRoundedRectangle(r, corner, 2.0f);
    }
    else
    {
        g.setColour(kDim);
        g.drawRoundedRectangle(r, corner, 1.0f);
    }

    // Below 0.01 the accent overlay is skipped. Above it the alpha is 0.25 × flash, so a flash of
    // 1.0 tints the pad at 25 %.
    if (flash > 0.01f)
    {
        g.setColour(accent.withAlpha(0.25f * flash));
        g.fillRoundedRectangle(r, corner);
    }

    auto inner = r.reduced(10.0f, 7.0f);
    // The name row is at most 18 px, less on a shorter pad; the thumbnail gets what remains,
    // trimmed by 2 px at top and bottom.
    const auto nameRow = inner.removeFromTop(juce::jmin(18.0f, inner.getHeight()));
    const auto& def = kv::kitDefs()[static_cast<size_t>(index)];

    g.setColour(isSelected ? kInk : kInk.withAlpha(0.8f));
    g.setFont(font(13.5f, true));
    g.drawText(def.label, nameRow, juce::Justification::left, true);

    g.setColour(kText);
    g.setFont(font(10.5f, false));
    g.drawText(noteName(def.note), nameRow, juce::Justification::right, true);

    thumb.draw(g, inner.withTrimmedTop(2.0f).withTrimmedBottom(2.0f), accent, false);
}

} // namespace kvui
