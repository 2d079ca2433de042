#include "WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kvexport
{

namespace
{

// Bytes gathered before they go to the file: more than the longest export
// (6 s of 24-bit stereo at 48 kHz is 1.7 MB), so a hit's file is written with
// one system call; a long bounce goes out in pieces of this size.
constexpr size_t kWriteBuffer = size_t { 2 } << 20;

void fail(juce::String* error, const juce::String& why)
{
    if (error != nullptr)
        *error = why;
}

// The memory of a window, kept by each thread from one file to the next: a
// new buffer for every file would have the kernel hand out and clear its pages
// anew each time, a good part of the kernel's time in an export. At most
// kWriteBuffer per thread; a second stream on the same thread at once (not
// done today) gets memory of its own.
struct WindowMemory
{
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    bool inUse = false;
};
thread_local WindowMemory threadWindow;

// The WAV writer's stream: a window of the file in memory that moves on as
// it fills. The writer goes back to the start for its header, which usually
// lies in the window still and costs no system call. Failures are kept in
// status, which outlives the stream (the writer deletes it).
class PendingFileStream : public juce::OutputStream
{
public:
    PendingFileStream(kvfiles::PendingFile& fileToUse, std::string& statusToUse, size_t expectedBytes)
        : file(fileToUse), status(statusToUse), memory(threadWindow.inUse ? own : threadWindow)
    {
        memory.inUse = true;
        reserve(std::min(expectedBytes, kWriteBuffer));
    }
    ~PendingFileStream() override
    {
        flushWindow();
        memory.inUse = false;
    }

    void flush() override { flushWindow(); }

    bool setPosition(juce::int64 position) override
    {
        const auto p = static_cast<std::uint64_t>(std::max<juce::int64>(0, position));
        if (p >= windowStart && p <= windowStart + used)
        {
            cursor = static_cast<size_t>(p - windowStart);
            return true;
        }
        if (!flushWindow())
            return false;
        windowStart = p;
        cursor = 0;
        return true;
    }

    juce::int64 getPosition() override { return static_cast<juce::int64>(windowStart + cursor); }

    bool write(const void* data, size_t size) override
    {
        if (!status.empty())
            return false;
        if (cursor + size > kWriteBuffer)
        {
            if (!flushWindow())
                return false;
            if (size > kWriteBuffer)
            {
                if (!file.writeAt(windowStart, data, size, status))
                    return false;
                windowStart += size;
                return true;
            }
        }
        reserve(cursor + size);
        std::memcpy(memory.bytes.get() + cursor, data, size);
        cursor += size;
        used = std::max(used, cursor);
        return true;
    }

private:
    // Room for bytes bytes (never more than kWriteBuffer is asked for).
    void reserve(size_t bytes)
    {
        if (bytes <= memory.capacity)
            return;
        const size_t capacity = std::min(kWriteBuffer, std::max(bytes, memory.capacity * 2));
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (used > 0)
            std::memcpy(grown.get(), memory.bytes.get(), used);
        memory.bytes = std::move(grown);
        memory.capacity = capacity;
    }

    // Writes the window out and starts a new one where the stream stands.
    bool flushWindow()
    {
        if (!status.empty())
            return false;
        if (used > 0 && !file.writeAt(windowStart, memory.bytes.get(), used, status))
            return false;
        windowStart += cursor;
        used = 0;
        cursor = 0;
        return true;
    }

    kvfiles::PendingFile& file;
    std::string& status; // empty while all is well
    WindowMemory own;
    WindowMemory& memory;
    std::uint64_t windowStart = 0;
    size_t used = 0;   // bytes in the window
    size_t cursor = 0; // where the next byte goes, from the window's start
};

// Samples scaled and handed to the WAV writer at a time.
constexpr int kChunk = 2048;

// Encodes the whole WAV into file; false with a reason on any failure.
bool encode(kvfiles::PendingFile& file, const kv::Rendered& hit, const WavFormat& format, float gain,
            juce::String& reason)
{
    const int n = static_cast<int>(hit.left.size());
    const size_t rightCount = std::min(hit.right.size(), hit.left.size());
    // The header and the samples: the window holds a hit's whole file.
    const size_t expected = 256 + static_cast<size_t>(n) * 2u * static_cast<size_t>(std::max(0, format.bits) / 8);

    std::string status;
    auto stream = std::make_unique<PendingFileStream>(file, status, std::min(expected, kWriteBuffer));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), format.sampleRate, 2u, format.bits, {}, 0));
    if (writer == nullptr)
    {
        reason = "the WAV writer refused " + juce::String(format.bits) + "-bit stereo at "
                 + juce::String(format.sampleRate) + " Hz";
        return false;
    }
    stream.release(); // the writer owns the stream now

    // The samples scaled by gain, a chunk at a time (a missing right sample is
    // silence). Float samples go in as they are for 32-bit files; the writer
    // clips them to -1..+1 when it converts to 16- or 24-bit integers.
    float left[kChunk];
    float right[kChunk];
    const float* channels[2] = { left, right };
    bool written = true;
    for (int start = 0; written && start < n; start += kChunk)
    {
        const int count = std::min(kChunk, n - start);
        for (int i = 0; i < count; ++i)
        {
            const auto at = static_cast<size_t>(start + i);
            left[i] = gain == 1.0f ? hit.left[at] : hit.left[at] * gain;
            right[i] = at < rightCount ? (gain == 1.0f ? hit.right[at] : hit.right[at] * gain) : 0.0f;
        }
        written = writer->writeFromFloatArrays(channels, 2, count);
    }
    // Deleting the writer writes the final header and hands the last bytes to
    // the file (the stream's destructor).
    writer.reset();
    if (!written || !status.empty())
    {
        reason = status.empty() ? juce::String("writing the samples failed") : juce::String(status);
        return false;
    }
    return true;
}

} // namespace

float peakOf(const kv::Rendered& hit)
{
    float peak = 0.0f;
    for (float s : hit.left)
        peak = std::max(peak, std::fabs(s));
    for (float s : hit.right)
        peak = std::max(peak, std::fabs(s));
    return peak;
}

float normaliseGain(float peak)
{
    return peak > kSilentPeak ? kNormalisedPeak / peak : 1.0f;
}

bool writeWav(const juce::File& file, const kv::Rendered& hit, const WavFormat& format, float gain, juce::String* error,
              kvfiles::IfTaken ifTaken, juce::File* placed)
{
    const std::string path = file.getFullPathName().toStdString();
    if (ifTaken == kvfiles::IfTaken::replace && file.isDirectory())
    {
        fail(error, "cannot write " + file.getFullPathName() + ": it is a folder");
        return false;
    }
    std::string why;
    if (!kvfiles::makeFolders(file.getParentDirectory().getFullPathName().toStdString(), why))
    {
        fail(error, "cannot write " + file.getFullPathName() + ": " + juce::String(why));
        return false;
    }

    kvfiles::PendingFile pending;
    if (!pending.open(path, why))
    {
        fail(error, juce::String(why));
        return false;
    }
    juce::String reason;
    if (!encode(pending, hit, format, gain, reason))
    {
        fail(error, "cannot write " + file.getFullPathName() + ": " + reason);
        return false;
    }
    const kvfiles::Written written = pending.commit(ifTaken);
    if (!written)
    {
        fail(error, juce::String(written.error));
        return false;
    }
    if (placed != nullptr)
        *placed = juce::File(juce::String(written.path));
    return true;
}

bool readWav(const juce::File& file, kv::Rendered& hit)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels != 2 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return false;
    const int n = static_cast<int>(reader->lengthInSamples);
    hit.left.assign(static_cast<size_t>(n), 0.0f);
    hit.right.assign(static_cast<size_t>(n), 0.0f);
    float* channels[2] = { hit.left.data(), hit.right.data() };
    return n == 0 || reader->read(channels, 2, 0, n);
}

} // namespace kvexport
