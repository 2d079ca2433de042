#pragma once
// kvui::PreviewRenderer - renders the pads' and the waveform view's previews
// on a thread of its own, so that the message thread never waits for a
// render. The editor asks for an instrument's preview with the snapshot it
// took; the thread renders it (24 kHz, at most 4 s), reduces it to the pad's
// 90 bins and, when asked, the waveform view's 400 bins, and leaves the
// result for the editor to take and swap in on the message thread.
//
// The thread is the renderer's own, not the export queue's, so previews stay
// live while a long export runs.
//
// Threads: request, takeFinished, waitUntilIdle and destruction on the
// owner's thread (the message thread); the renders on the renderer's thread.

#include "RenderWorker.h"
#include "Thumb.h"

#include "model/Catalogue.h"

#include <vector>

namespace kvui
{

class PreviewRenderer
{
public:
    // Destruction drops the renders not yet begun and waits for the one
    // running (a few milliseconds at most).

    // Bins of the two thumbnails.
    static constexpr int kPadBins = 90;
    static constexpr int kWaveBins = 400;
    // Previews are at most this long (seconds); with the 24 kHz rate this
    // keeps one render to a few milliseconds.
    static constexpr float kMaxSeconds = 4.0f;

    struct Result
    {
        int inst = 0;
        Thumb pad;          // kPadBins bins
        Thumb wave;         // kWaveBins bins when withWave, otherwise empty
        bool withWave = false;
    };

    // Asks for a preview of inst (0..5) from snapshot. A request for an
    // instrument that still waits replaces the waiting one (the newer sound
    // wins; withWave is kept if either asked for it).
    void request(int inst, const kv::KitParams& snapshot, bool withWave);

    // The previews finished since the last call, in the order they finished.
    std::vector<Result> takeFinished();

    // Blocks until every preview asked for has been rendered. For tests and
    // the screenshot tool; the editor's refresh never waits.
    void waitUntilIdle();

    // Counts the renders made (for tests).
    int rendersDone() const { return worker.rendersDone(); }

private:
    struct Request
    {
        int inst = 0;
        kv::KitParams snapshot {};
        bool withWave = false;
    };

    static Result render(const Request& job);

    RenderWorker<Request, Result> worker { &PreviewRenderer::render };
};

} // namespace kvui
