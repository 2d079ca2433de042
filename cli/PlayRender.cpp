/*
 * Drives a prepared processor offline for play and streams what it outputs.
 * enableInstrumentOutputs is meant to run before prepareToPlay and findChannels after it; render
 * then uses each output's channel pair. For the duration of a block, render points the process
 * buffer's channel slots at an output's own left and right vectors, so processBlock writes those
 * samples in place. Every other channel goes to scratch. Note-ons are fed at their offsets within
 * each block, and with untilSilent the render may end before span.end, which it then shortens.
 */
#include "PlayRender.h"

#include "jobs/JobQueue.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <algorithm>
#include <cmath>

namespace kvcli
{

namespace
{

std::string labelOf(int inst)
{
    return kv::instLabel(inst);
}

} // namespace

// Skips disabled buses and buses with no channels. inst -1 accepts only bus 0. Any other inst
// accepts the first later bus whose name equals that instrument's label.
bool findChannels(KorvaneProcessor& processor, PlayOutput& out)
{
    for (int b = 0; b < processor.getBusCount(false); ++b)
    {
        auto* bus = processor.getBus(false, b);
        if (!bus->isEnabled() || bus->getNumberOfChannels() < 1)
            continue;
        const bool wanted = out.inst < 0 ? b == 0 : b > 0 && bus->getName().toStdString() == labelOf(out.inst);
        if (!wanted)
            continue;
        out.channels[0] = bus->getChannelIndexInProcessBlockBuffer(0);
        // A mono output is written to both sides of the stereo file.
        out.channels[1] = bus->getChannelIndexInProcessBlockBuffer(bus->getNumberOfChannels() > 1 ? 1 : 0);
        return true;
    }
    return false;
}

// Every bus after 0 whose name matches an instrument label is enabled, including instruments that
// never play, which changes the bus layout before preparation. Fails if a bus stays disabled, or
// if a played instrument has no bus of its own.
bool enableInstrumentOutputs(KorvaneProcessor& processor, const bool (&played)[kv::kNumInsts], std::string& error)
{
    const int busCount = processor.getBusCount(false);
    bool hasBus[kv::kNumInsts] = {};
    for (int b = 1; b < busCount; ++b)
    {
        auto* bus = processor.getBus(false, b);
        for (int k = 0; k < kv::kNumInsts; ++k)
        {
            if (bus->getName().toStdString() != labelOf(k))
                continue;
            if (!bus->enable(true) || !bus->isEnabled())
            {
                error = "cannot write stems: the processor did not enable its output \"" + labelOf(k) + "\"";
                return false;
            }
            hasBus[k] = true;
        }
    }
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        if (played[k] && !hasBus[k])
        {
            error = "cannot write stems: the processor has no instrument output \"" + labelOf(k) + "\"";
            return false;
        }
    }
    return true;
}

RenderEnd render(KorvaneProcessor& processor, int blockSize, const std::vector<Hit>& hits, Span& span,
                 std::vector<PlayOutput>& outputs, kvjobs::JobControl& control, const std::string& what,
                 std::string& error)
{
    const double rate = processor.getSampleRate();
    // One buffer carries both input and output channels, so it is sized to the larger of the two
    // counts.
    const int numChannels = std::max(processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    const auto block = static_cast<size_t>(blockSize);
    for (auto& out : outputs)
    {
        out.left.assign(block, 0.0f);
        out.right.assign(block, 0.0f);
    }
    std::vector<std::vector<float>> scratch(static_cast<size_t>(numChannels), std::vector<float>(block, 0.0f));
    std::vector<float*> pointers(static_cast<size_t>(numChannels), nullptr);

    control.setProgress(0.0, what);
    juce::MidiBuffer events;
    const std::int64_t silenceRun = std::max<std::int64_t>(1, std::llround(kSilenceSeconds * rate));
    std::int64_t zeros = 0;
    size_t next = 0;
    std::int64_t end = span.end;
    for (std::int64_t pos = 0; pos < end;)
    {
        if (control.cancelled())
            return RenderEnd::cancelled;
        // The last block is cut to what remains: with end 1000 and blockSize 512, the blocks are
        // 512 and 488 samples.
        const int n = static_cast<int>(std::min<std::int64_t>(blockSize, end - pos));

        for (int c = 0; c < numChannels; ++c)
        {
            auto& s = scratch[static_cast<size_t>(c)];
            std::fill(s.begin(), s.begin() + n, 0.0f);
            pointers[static_cast<size_t>(c)] = s.data();
        }
        for (auto& out : outputs)
        {
            std::fill_n(out.left.begin(), n, 0.0f);
            std::fill_n(out.right.begin(), n, 0.0f);
            // The output's own vectors replace the scratch slots. A mono output maps only left,
            // and right is copied from it after processBlock.
            pointers[static_cast<size_t>(out.channels[0])] = out.left.data();
            if (out.channels[1] != out.channels[0])
                pointers[static_cast<size_t>(out.channels[1])] = out.right.data();
        }

        // The block's note-ons at their offsets in it, in play order.
        events.clear();
        // next persists across blocks and relies on hits being sorted by sample. A hit at sample
        // 1030 in the block starting at 1024 lands at offset 6. The channel is shifted by 1
        // because juce numbers channels 1..16.
        for (; next < hits.size() && hits[next].sample < pos + n; ++next)
        {
            const Hit& h = hits[next];
            events.addEvent(juce::MidiMessage::noteOn(h.channel + 1, h.note, static_cast<juce::uint8>(h.velocity)),
                            static_cast<int>(h.sample - pos));
        }

        juce::AudioBuffer<float> buffer(pointers.data(), numChannels, n);
        processor.processBlock(buffer, events);

        // A mono output is written to both sides of the stereo file.
        for (auto& out : outputs)
            if (out.channels[1] == out.channels[0])
                std::copy_n(out.left.data(), n, out.right.data());

        if (span.untilSilent)
        {
            // Counting starts no earlier than the last hit, and zeros carries across blocks. At
            // 48000 Hz the run is 24000 samples, and end = s + 1 keeps that silence in the file.
            for (std::int64_t s = std::max(pos, span.lastHit); s < pos + n; ++s)
            {
                const auto i = static_cast<size_t>(s - pos);
                bool silent = true;
                for (const auto& out : outputs)
                    silent = silent && out.left[i] == 0.0f && out.right[i] == 0.0f;
                zeros = silent ? zeros + 1 : 0;
                if (zeros >= silenceRun)
                {
                    end = s + 1;
                    break;
                }
            }
        }

        // The samples up to the end go to the files: the silence that ends
        // the render is part of them.
        const int keep = static_cast<int>(std::min<std::int64_t>(n, end - pos));
        // Only the samples before end are written, so a block that found the silence partway
        // through is truncated there.
        for (auto& out : outputs)
            if (!out.file->write(out.left.data(), out.right.data(), keep, error))
                return RenderEnd::writeFailed;

        pos += n;
        // Progress is measured against the span.end the render started with.
        control.setProgress(static_cast<double>(std::min(pos, end)) / static_cast<double>(span.end));
    }
    // The actual length is passed back through span, so the stem pass can render exactly this many
    // samples.
    span.end = end;
    return RenderEnd::complete;
}

} // namespace kvcli
