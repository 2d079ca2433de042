/*
 * Handles the waveform view's mouse input, file drops and painting. A press clears dragged.
 * mouseDrag turns the press into a drag-out once reachedDragThreshold holds, rendering the shown
 * instrument from the processor's current kit parameters through dragOutSound. mouseUp plays the
 * instrument only when no drag-out happened. The two static helpers take the processor, the
 * snapshot and the callbacks as arguments, so other components can reuse them.
 */
#include "WaveView.h"

#include "Look.h"
#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "processor/PluginProcessor.h"

namespace kvui
{

namespace
{
// Background of the view, a shade darker than the editor's.
const juce::Colour kWaveBg { 0xFF0E1012 };
} // namespace

WaveView::WaveView(KorvaneProcessor& processorToUse)
    : processor(processorToUse),
      startExternalDrag([](const juce::StringArray& files, juce::Component* source) {
          // The default drag offers the files with canMoveFiles false, so the receiving
          // application may not move them, and it has no completion callback.
          return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, source, nullptr);
      })
{
}

WaveView::~WaveView() = default;

void WaveView::mouseDown(const juce::MouseEvent&)
{
    dragged = false;
}

bool WaveView::reachedDragThreshold(const juce::MouseEvent& e, const juce::Component& fallback)
{
    // Measured on the screen, so a drag-out takes the same hand movement at
    // every zoom of the editor.
    const auto* source = e.eventComponent != nullptr ? e.eventComponent : &fallback;
    // Example: a pointer that has moved 7.6 screen pixels rounds to 8 and starts a drag-out, while
    // one that has moved 7.4 rounds to 7 and does not.
    const float moved = source->localPointToGlobal(e.position).getDistanceFrom(
        source->localPointToGlobal(e.mouseDownPosition));
    return juce::roundToInt(moved) >= kDragThreshold;
}

void WaveView::dragOutSound(KorvaneProcessor& processor, const kv::KitParams& snapshot, int inst,
                            juce::Component& source, const StartDrag& startDrag, const Status& onStatus)
{
    // The drag-out file is rendered like a single-hit export.
    const juce::String stamp = kvexport::timeStamp();
    const auto format = processor.exportFormatNow();
    const auto result = kvexport::exportDragOut(snapshot, inst, processor.getExportRoot(),
                                                processor.normalizeExports(), stamp, nullptr, format);
    // Success needs both a clean result and the file on disk; otherwise no drag starts and only
    // the status is reported.
    if (result.ok() && result.written.existsAsFile())
    {
        // With no startDrag set, the file is still written but nothing is dragged.
        if (startDrag)
            startDrag(juce::StringArray(result.written.getFullPathName()), &source);
    }
    else if (onStatus)
    {
        // The same stamp and format rebuild the path the export aimed at, so the message names
        // that folder.
        const juce::File file = kvexport::dragOutFile(processor.getExportRoot(), inst, stamp, format.type);
        onStatus("Export failed: could not write to " + file.getParentDirectory().getFullPathName());
    }
}

void WaveView::mouseDrag(const juce::MouseEvent& e)
{
    // Once dragged is set, every later drag event of the same press returns here.
    if (dragged || !reachedDragThreshold(e, *this))
        return;
    dragged = true; // one file per press, however long the drag goes on
    dragOutSound(processor, processor.currentKitParams(), shownInst, *this, startExternalDrag, onStatus);
}

void WaveView::mouseUp(const juce::MouseEvent&)
{
    // A press that moved less than kDragThreshold still counts as a click and auditions at
    // velocity 0.9.
    if (!dragged)
        processor.audition(shownInst, 0.9f);
}

bool WaveView::isInterestedInFileDrag(const juce::StringArray& files)
{
    return onFilesDropped != nullptr && !files.isEmpty();
}

void WaveView::filesDropped(const juce::StringArray& files, int, int)
{
    if (onFilesDropped && !files.isEmpty())
        onFilesDropped(files);
}

void WaveView::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth();
    const float h = bounds.getHeight();

    g.setColour(kWaveBg);
    g.fillRoundedRectangle(bounds, 8.0f);
    g.setColour(kDim);
    g.drawRoundedRectangle(bounds.reduced(0.5f), 8.0f, 1.0f);

    const auto accent = blendAccent(blend);
    const auto inner = bounds.reduced(10.0f);

    // The centre of the area inset 10 px top and bottom; for example, h = 120 gives 10 + 50 = 60.
    const int centreY = static_cast<int>(10.0f + (h - 20.0f) / 2.0f);
    // The line is drawn only when the view is wider than its two 10 px margins.
    if (w - 20.0f > 0.0f)
    {
        g.setColour(kDim);
        g.drawHorizontalLine(centreY, 10.0f, w - 10.0f);
    }

    // The wave area starts 14 px down and is 24 px shorter than the view, and both sizes are
    // clamped at zero for tiny views.
    const juce::Rectangle<float> waveArea { 10.0f, 14.0f, juce::jmax(0.0f, w - 20.0f), juce::jmax(0.0f, h - 24.0f) };
    if (paintBehindWave)
        paintBehindWave(g, waveArea);
    thumb.draw(g, waveArea, accent, true);

    // shownInst is clamped into 0..kNumInsts-1, so the table index stays in range.
    const auto& def = kv::kitDefs()[static_cast<size_t>(juce::jlimit(0, kv::kNumInsts - 1, shownInst))];
    g.setColour(kInk);
    g.setFont(font(15.0f, true));
    g.drawText(def.label, inner.withHeight(juce::jmin(h - 20.0f, 18.0f)), juce::Justification::left, true);

    g.setColour(kText);
    g.setFont(font(11.0f, false));
    g.drawText(juce::String::fromUTF8("\xe2\x87\xa3 drag this sound into Ableton  \xc2\xb7  click to play"),
               inner.withTrimmedTop(inner.getHeight() - juce::jmin(h - 20.0f, 14.0f)),
               juce::Justification::centred, true);

    // Blend indicator: the dot travels from x = 40 (synthetic) to x = 130 (natural).
    g.setColour(kDim);
    g.fillRoundedRectangle(40.0f, 32.0f, 90.0f, 6.0f, 3.0f);
    g.setColour(accent);
    // The dot is 8 px wide, centred at 40 + 90·blend; blend 0.5 puts its centre at 85, so its left
    // edge is at 81.
    g.fillEllipse(40.0f + 90.0f * blend - 4.0f, 31.0f, 8.0f, 8.0f);

    g.setFont(font(9.5f, false));
    g.setColour(kCyan);
    g.drawText("SYN", juce::Rectangle<float>(10.0f, 29.0f, 26.0f, 12.0f), juce::Justification::right, true);
    g.setColour(kBrass);
    g.drawText("NAT", juce::Rectangle<float>(134.0f, 29.0f, 30.0f, 12.0f), juce::Justification::left, true);
}

} // namespace kvui
