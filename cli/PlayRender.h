#pragma once
// The render of "korvane-cli play": a prepared, headless KorvaneProcessor
// played block by block as a host plays it, each kept output streamed to its
// file as it comes, so that memory does not grow with the length.

#include "AudioStream.h"
#include "model/Catalogue.h"

#include <cstdint>
#include <string>
#include <vector>

class KorvaneProcessor;

namespace kvjobs
{
class JobControl;
}

namespace kvcli
{

// One note-on the kit plays, at its sample.
struct Hit
{
    std::int64_t sample = 0;
    int channel = 0; // 0..15
    int note = 0;
    int velocity = 0;
    int inst = 0;
};

// Where a render ends.
struct Span
{
    std::int64_t end = 0;      // samples to render
    bool untilSilent = false;  // or fewer: see render()
    std::int64_t lastHit = 0;  // with untilSilent, the last note's sample
};

// One stereo signal kept from a render, the main output or one instrument
// output, and the file it goes to.
struct PlayOutput
{
    int inst = -1;                // -1 for the main output
    int channels[2] = { -1, -1 }; // its channels in the process buffer
    AudioStream* file = nullptr;
    std::vector<float> left, right; // the block being rendered
};

// Without --length the render ends once, after the last note, the mix has
// been exactly zero for this long: the kit writes exact zeros once its voices
// and room are idle, so this much digital silence means it has stopped, and
// the file ends with it, ready to loop or to append. The stems end with the
// mix: it holds every instrument, so it sounds at least as long as any of them.
constexpr double kSilenceSeconds = 0.5;

// Finds out's channels in the processor's process buffer, once it is
// prepared: the main output is bus 0, an instrument output the enabled bus
// named after the instrument. False when there is no such enabled bus.
bool findChannels(KorvaneProcessor& processor, PlayOutput& out);

// Enables every instrument output of the processor, as a host does before
// prepareToPlay, so that each instrument leaves the main mix for its own
// bus. Every instrument that plays needs its output.
bool enableInstrumentOutputs(KorvaneProcessor& processor, const bool (&played)[kv::kNumInsts], std::string& error);

enum class RenderEnd
{
    complete,
    cancelled,
    writeFailed
};

// Plays the hits through the processor, prepared for blockSize, and writes
// each output's samples to its file as each block is done (every other
// channel is rendered into scratch). With span.untilSilent the render ends
// before span.end once, from the last note on, every kept output has been
// exactly zero for kSilenceSeconds; span.end then holds the length it ended
// at. Reports its progress to control, under the text what, and stops when
// control is cancelled. A failed write stops it with the reason in error.
RenderEnd render(KorvaneProcessor& processor, int blockSize, const std::vector<Hit>& hits, Span& span,
                 std::vector<PlayOutput>& outputs, kvjobs::JobControl& control, const std::string& what,
                 std::string& error);

} // namespace kvcli
