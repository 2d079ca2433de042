/*
 * Look-and-feel for the editor, plus three small helpers: the font, MIDI note names and the
 * Synth/Natural accent colour. The constructor fills in the palette's colour entries that
 * LookAndFeel_V4 reads. The overrides then draw text buttons, the compact button font, pill
 * toggles, the progress bar and rotary knobs from the same palette. arcOrigin is kept static so
 * that a knob's value arc can be placed from its range alone.
 */
#include "Look.h"

#include <cmath>

namespace kvui
{

juce::Font font(float size, bool bold)
{
    return juce::Font(size, bold ? juce::Font::bold : juce::Font::plain);
}

juce::String noteName(int note)
{
    // Adding 12 before the second modulo keeps negative notes in 0..11. For note -1 this gives (-1
    // + 12) % 12 = 11, which is B.
    const int pitchClass = ((note % 12) + 12) % 12;
    // Subtracting the pitch class first makes the division exact, so it floors for negative notes
    // too. Note -1 gives (-1 - 11) / 12 - 2 = -3, so "B-3". Note 60 gives 5 - 2 = 3, so "C3".
    const int octave = (note - pitchClass) / 12 - 2; // floor division: MIDI 0 is in octave -2
    return juce::String(kNoteNames[static_cast<size_t>(pitchClass)]) + juce::String(octave);
}

juce::Colour blendAccent(float b)
{
    return kCyan.interpolatedWith(kBrass, juce::jlimit(0.0f, 1.0f, b));
}

Look::Look()
{
    setColour(juce::ComboBox::backgroundColourId, kPanel2);
    setColour(juce::ComboBox::outlineColourId, kDim);
    setColour(juce::ComboBox::textColourId, kInk);
    setColour(juce::ComboBox::arrowColourId, kBrass);
    setColour(juce::PopupMenu::backgroundColourId, kPanel);
    setColour(juce::PopupMenu::textColourId, kInk);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, kBrass.withAlpha(0.3f));
    setColour(juce::TextButton::buttonColourId, kPanel2);
    setColour(juce::TextButton::textColourOffId, kInk);
    setColour(juce::Label::textColourId, kText);
}

// The backgroundColour argument is ignored, so every text button takes its fill from the palette.
void Look::drawButtonBackground(juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    constexpr float corner = 6.0f;
    const auto area = button.getLocalBounds().toFloat().reduced(1.0f);

    // A pressed state wins over hovering: a button that is both down and highlighted gets the
    // brass fill.
    juce::Colour fill = kPanel2;
    if (shouldDrawButtonAsDown)
        fill = kBrass.withAlpha(0.35f);
    else if (shouldDrawButtonAsHighlighted)
        fill = kPanel2.brighter(0.12f);

    g.setColour(fill);
    g.fillRoundedRectangle(area, corner);

    // Pressing alone leaves the outline; only hovering lights it.
    g.setColour(shouldDrawButtonAsHighlighted ? kBrass.withAlpha(0.7f) : kDim);
    g.drawRoundedRectangle(area, corner, 1.0f);
}

juce::Font Look::getTextButtonFont(juce::TextButton& button, int buttonHeight)
{
    // A button that never had the property set reads as false, so it keeps the framework's font.
    if (button.getProperties()[kCompactProperty])
        return font(12.0f, false);
    return juce::LookAndFeel_V4::getTextButtonFont(button, buttonHeight);
}

// The pressed state is ignored, so a toggle looks the same while it is held down.
void Look::drawToggleButton(juce::Graphics& g, juce::ToggleButton& button,
                            bool shouldDrawButtonAsHighlighted, bool)
{
    const auto area = button.getLocalBounds().toFloat().reduced(2.0f);
    const float h = area.getHeight();
    const bool on = button.getToggleState();

    juce::Colour fill, outline, dot, text;
    if (on)
    {
        fill = kBrass.withAlpha(0.2f);
        outline = kBrass;
        dot = kBrass;
        text = kInk;
    }
    else
    {
        fill = shouldDrawButtonAsHighlighted ? kPanel2.brighter(0.08f) : kPanel2;
        outline = kDim;
        dot = kText.withAlpha(0.4f);
        text = kText;
    }

    // A pill: corner radius of half the height.
    g.setColour(fill);
    g.fillRoundedRectangle(area, h / 2.0f);
    g.setColour(outline);
    g.drawRoundedRectangle(area, h / 2.0f, 1.2f);

    // For a 24 px tall pill, d = 8.64 and the text starts at 22.64.
    const float d = 0.36f * h;
    g.setColour(dot);
    // The area is inset by 2 pixels, so 2 + h / 2 is its vertical centre, and the dot is centred
    // on it. The dot's left edge sits at x = 10.
    g.fillEllipse(10.0f, 2.0f + h / 2.0f - d / 2.0f, d, d);

    // The text starts 4 pixels right of the dot.
    const float textLeft = d + 14.0f;
    const juce::Rectangle<float> textArea(textLeft, area.getY(),
                                          juce::jmax(0.0f, area.getRight() - textLeft), h);
    g.setColour(text);
    g.setFont(font(12.0f, false));
    g.drawText(button.getButtonText(), textArea, juce::Justification::centredLeft, true);
}

void Look::drawProgressBar(juce::Graphics& g, juce::ProgressBar&, int width, int height, double progress,
                           const juce::String& textToShow)
{
    const auto area = juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)).reduced(0.5f);
    const float corner = area.getHeight() / 2.0f;
    g.setColour(kPanel2);
    g.fillRoundedRectangle(area, corner);

    juce::Rectangle<float> fill;
    // Any value outside 0..1, not only a negative one, falls through to the sweeping segment.
    if (progress >= 0.0 && progress <= 1.0)
    {
        fill = area.withWidth(area.getWidth() * static_cast<float>(progress));
    }
    else
    {
        // A third of the bar sweeping across once every 1.6 s.
        constexpr juce::uint32 kSweepMs = 1600;
        const float phase = static_cast<float>(juce::Time::getMillisecondCounter() % kSweepMs) / kSweepMs;
        const float segment = area.getWidth() / 3.0f;
        // The segment travels from fully left of the bar (x - segment) to fully right of it (x +
        // width), and is then cut to the bar. For a width of 300 the segment is 100; at phase 0.5
        // it starts at -100 + 0.5 × 400 = 100, covering 100..200.
        fill = area.withX(area.getX() - segment + phase * (area.getWidth() + segment)).withWidth(segment)
                   .getIntersection(area);
    }
    if (!fill.isEmpty())
    {
        juce::Path track;
        track.addRoundedRectangle(area, corner);
        const juce::Graphics::ScopedSaveState saved(g);
        // Clipping to the rounded track keeps the square fill's ends inside the pill's rounded
        // caps.
        g.reduceClipRegion(track);
        g.setColour(kBrass.withAlpha(0.35f));
        g.fillRect(fill);
    }
    g.setColour(kDim);
    g.drawRoundedRectangle(area, corner, 1.0f);

    if (textToShow.isNotEmpty())
    {
        g.setColour(kInk);
        g.setFont(font(11.0f, false));
        // The text is inset by the corner radius so it stays clear of the rounded ends.
        g.drawText(textToShow, area.reduced(corner, 0.0f), juce::Justification::centred, true);
    }
}

float Look::arcOrigin(double rangeMin, double rangeMax, float startAngle, float endAngle)
{
    // A range that only touches zero, such as 0..1, counts as unipolar and fills from the start
    // angle.
    const bool bipolar = rangeMin < 0.0 && rangeMax > 0.0;
    return bipolar ? (startAngle + endAngle) / 2.0f : startAngle;
}

void Look::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height,
                            float sliderPosProportional, float rotaryStartAngle,
                            float rotaryEndAngle, juce::Slider& slider)
{
    const auto area = juce::Rectangle<int>(x, y, width, height).toFloat().reduced(3.0f);
    const float radius = juce::jmin(area.getWidth(), area.getHeight()) / 2.0f;
    const float cx = area.getCentreX();
    const float cy = area.getCentreY();
    // The stroke is 12 % of the radius but never thinner than 2 px. With a radius of 50 the stroke
    // is 6, the arc radius 44 and the knob body 36.2.
    const float line = juce::jmax(0.12f * radius, 2.0f);
    const float arcRadius = radius - line;
    // Below this size there is no room for the arc, so nothing at all is drawn.
    if (arcRadius <= 0.0f)
        return;

    const juce::PathStrokeType stroke(line, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour(kDim);
    g.strokePath(track, stroke);

    const float value = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const float origin = arcOrigin(slider.getMinimum(), slider.getMaximum(), rotaryStartAngle, rotaryEndAngle);
    // At the origin there is no arc; a zero-length arc with round caps would
    // still show as a dot.
    if (std::abs(value - origin) > 1.0e-3f)
    {
        juce::Path arc;
        // The two angles are ordered so that a value below a bipolar origin still draws its arc
        // from the value up to the origin.
        arc.addCentredArc(cx, cy, arcRadius, arcRadius, 0.0f, juce::jmin(origin, value),
                          juce::jmax(origin, value), true);
        g.setColour(slider.findColour(juce::Slider::rotarySliderFillColourId));
        g.strokePath(arc, stroke);
    }

    // The body is smaller than the arc radius by 1.3 stroke widths, which leaves a visible gap
    // between the body and the track.
    const float body = radius - 2.3f * line;
    if (body <= 0.0f)
        return;

    g.setGradientFill(juce::ColourGradient(kPanel2.brighter(0.15f), cx, cy - body,
                                           kPanel2.darker(0.3f), cx, cy + body, false));
    g.fillEllipse(cx - body, cy - body, 2.0f * body, 2.0f * body);

    // Angles run clockwise from twelve o'clock, so sin gives x and -cos gives y. The pointer runs
    // from 30 % to 88 % of the body's radius.
    const float s = std::sin(value);
    const float c = std::cos(value);
    g.setColour(kInk);
    g.drawLine(cx + 0.3f * body * s, cy - 0.3f * body * c,
               cx + 0.88f * body * s, cy - 0.88f * body * c, 2.0f);
}

} // namespace kvui
