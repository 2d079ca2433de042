#pragma once
// kvui::Thumb - the min/max envelope of a rendered hit, drawn small on the pads
// and large, with a time scale, in the waveform view.
//
// Threads: message thread only.

#include "render/RenderHit.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace kvui
{

struct Thumb
{
    // Previews are rendered at this rate (half the export rate keeps them cheap).
    static constexpr double kPreviewRate = 24000.0;

    std::vector<float> lo; // per bin, the lowest sample (never above 0)
    std::vector<float> hi; // per bin, the highest sample (never below 0)
    float seconds = 0.0f;  // length of the render the bins came from; 0 when empty

    bool empty() const { return lo.empty(); }

    // Replaces the contents with `bins` bins of the mid signal (L+R)/2 of a
    // render made at kPreviewRate. Every bin starts at 0, so each bin's range
    // includes 0 and bins without samples stay flat.
    void fill(const kv::Rendered& hit, int bins);

    // Draws the envelope into `area` (filled at alpha 0.35, outlined), and with
    // showTime also the time grid and the duration text.
    void draw(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool showTime) const;

    // Times of the grid lines for a hit of the given length: every 0.5 s above
    // 2 s, every 0.1 s above 0.6 s, else every 0.05 s; none at 0 or at the end.
    static std::vector<float> gridTimes(float seconds);

    // The length in whole milliseconds, for example "500 ms".
    static juce::String durationText(float seconds);
};

} // namespace kvui
