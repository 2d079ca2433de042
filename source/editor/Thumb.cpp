/*
 * Reduces a rendered hit to the lowest and highest value of its mono mix in each bin and draws
 * them as a filled outline, with optional time grid lines and a duration label. fill sets the bins
 * and the length, draw reads them, and gridTimes and durationText compute the time overlay.
 */
#include "Thumb.h"

#include "Look.h"

#include <algorithm>
#include <cmath>

namespace kvui
{

void Thumb::fill(const kv::Rendered& hit, int bins)
{
    const auto count = static_cast<size_t>(juce::jmax(bins, 0));
    // Bins start at zero, so each outline also reaches the centre line.
    lo.assign(count, 0.0f);
    hi.assign(count, 0.0f);

    const size_t n = hit.size();
    // Set before the zero-bins return: 24000 samples at the 24 kHz preview rate give 1 s.
    seconds = static_cast<float>(static_cast<double>(n) / kPreviewRate);
    if (count == 0)
        return;

    for (size_t i = 0; i < n; ++i)
    {
        // Proportional mapping: with 9000 samples and 90 bins, samples 0..99 land in bin 0; the
        // min keeps the index in range.
        const size_t bin = std::min(i * count / n, count - 1);
        const float v = (hit.left[i] + hit.right[i]) * 0.5f;
        lo[bin] = std::min(lo[bin], v);
        hi[bin] = std::max(hi[bin], v);
    }
}

std::vector<float> Thumb::gridTimes(float seconds)
{
    std::vector<float> times;
    if (seconds <= 0.0f)
        return times;

    // Longer previews get coarser lines: 3 s gives a line every 0.5 s, 1 s every 0.1 s, 0.3 s
    // every 50 ms.
    const float step = seconds > 2.0f ? 0.5f : (seconds > 0.6f ? 0.1f : 0.05f);
    // Multiply rather than accumulate, so no rounding drift adds a line at the end.
    for (int i = 1;; ++i)
    {
        const float t = static_cast<float>(i) * step;
        if (t >= seconds)
            break;
        times.push_back(t);
    }
    return times;
}

juce::String Thumb::durationText(float seconds)
{
    // Halves round away from zero (a 300-sample preview at 24 kHz reads 13 ms).
    return juce::String(static_cast<juce::int64>(std::lround(seconds * 1000.0f))) + " ms";
}

void Thumb::draw(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool showTime) const
{
    const float x = area.getX();
    const float y = area.getY();
    const float w = area.getWidth();
    const float h = area.getHeight();

    if (showTime && seconds > 0.0f)
    {
        g.setColour(kDim.withAlpha(0.6f));
        for (float t : gridTimes(seconds))
            g.drawVerticalLine(static_cast<int>(x + w * t / seconds), y, y + h);

        const float boxW = juce::jmin(w, 70.0f);
        const juce::Rectangle<int> box(juce::roundToInt(x + w - boxW), juce::roundToInt(y),
                                       juce::roundToInt(boxW), juce::roundToInt(juce::jmin(h, 14.0f)));
        g.setColour(kText);
        g.setFont(font(10.0f, false));
        g.drawText(durationText(seconds), box, juce::Justification::right, true);
    }

    const size_t n = lo.size();
    if (n == 0)
        return;

    const float mid = y + h / 2.0f;
    const float amp = 0.48f * h;
    const auto xAt = [&](size_t i) {
        // A single bin sits at the left edge instead of dividing by zero.
        return n > 1 ? x + w * static_cast<float>(i) / static_cast<float>(n - 1) : x;
    };

    // One closed outline: along the maxima left to right, back along the minima.
    juce::Path path;
    path.startNewSubPath(xAt(0), mid - amp * hi[0]);
    for (size_t i = 1; i < n; ++i)
        path.lineTo(xAt(i), mid - amp * hi[i]);
    for (size_t i = n; i-- > 0;)
        path.lineTo(xAt(i), mid - amp * lo[i]);
    path.closeSubPath();

    g.setColour(colour.withAlpha(0.35f));
    g.fillPath(path);
    g.setColour(colour);
    g.strokePath(path, juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

} // namespace kvui
