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

} // namespace

struct WavFileWriter::State
{
    juce::File target;
    kvfiles::PendingFile file;
    std::string status; // the stream's first failure; outlives the stream
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool finished = false;

    bool fail(const juce::String& reason, juce::String& error) const
    {
        error = "cannot write " + target.getFullPathName() + ": " + reason;
        return false;
    }
};

WavFileWriter::WavFileWriter() : state(std::make_unique<State>()) {}

WavFileWriter::~WavFileWriter()
{
    // The writer (and its stream) go before the pending file that takes away
    // the hidden file.
    state->writer.reset();
}

bool WavFileWriter::open(const juce::File& target, const WavFormat& format, juce::String& error)
{
    state = std::make_unique<State>();
    state->target = target;
    std::string why;
    if (!state->file.open(target.getFullPathName().toStdString(), why))
    {
        error = juce::String(why);
        return false;
    }
    auto stream = std::make_unique<PendingFileStream>(state->file, state->status, kWriteBuffer);
    juce::WavAudioFormat wav;
    state->writer.reset(wav.createWriterFor(stream.get(), format.sampleRate, 2u, format.bits, {}, 0));
    if (state->writer == nullptr)
        return state->fail("the WAV writer refused " + juce::String(format.bits) + "-bit stereo at "
                               + juce::String(format.sampleRate) + " Hz",
                           error);
    stream.release(); // the writer owns the stream now
    return true;
}

bool WavFileWriter::write(const float* left, const float* right, int n, juce::String& error, float gain)
{
    if (state->writer == nullptr || state->finished)
        return state->fail("the file is not open", error);
    // Float samples go in as they are for 32-bit files; the writer clips them
    // to -1..+1 when it converts to 16- or 24-bit integers.
    bool written = true;
    if (gain == 1.0f)
    {
        const float* channels[2] = { left, right };
        written = n <= 0 || state->writer->writeFromFloatArrays(channels, 2, n);
    }
    else
    {
        float l[kChunk];
        float r[kChunk];
        const float* channels[2] = { l, r };
        for (int start = 0; written && start < n; start += kChunk)
        {
            const int count = std::min(kChunk, n - start);
            for (int i = 0; i < count; ++i)
            {
                l[i] = left[start + i] * gain;
                r[i] = right[start + i] * gain;
            }
            written = state->writer->writeFromFloatArrays(channels, 2, count);
        }
    }
    if (!written || !state->status.empty())
        return state->fail(state->status.empty() ? juce::String("writing the samples failed") : juce::String(state->status),
                           error);
    return true;
}

bool WavFileWriter::finish(juce::String& error)
{
    if (state->writer == nullptr || state->finished)
        return state->fail("the file is not open", error);
    // Deleting the writer writes the final header and hands the last bytes to
    // the file (the stream's destructor).
    state->writer.reset();
    if (!state->status.empty())
        return state->fail(juce::String(state->status), error);
    state->finished = true;
    return true;
}

bool WavFileWriter::commit(kvfiles::IfTaken ifTaken, juce::String& error, juce::File* placed)
{
    if (!state->finished)
        return state->fail("the file is not complete", error);
    const kvfiles::Written written = state->file.commit(ifTaken);
    if (!written)
    {
        error = juce::String(written.error);
        return false;
    }
    if (placed != nullptr)
        *placed = juce::File(juce::String(written.path));
    return true;
}

namespace
{

// Encodes hit, scaled by gain, into writer (open) and finishes it.
bool encode(WavFileWriter& writer, const kv::Rendered& hit, float gain, juce::String& error)
{
    const int n = static_cast<int>(hit.left.size());
    const int rightCount = static_cast<int>(std::min(hit.right.size(), hit.left.size()));
    if (rightCount == n)
        return writer.write(hit.left.data(), hit.right.data(), n, error, gain) && writer.finish(error);
    // A right channel shorter than the left: its missing samples are silence.
    std::vector<float> right(static_cast<size_t>(n), 0.0f);
    std::copy_n(hit.right.begin(), rightCount, right.begin());
    return writer.write(hit.left.data(), right.data(), n, error, gain) && writer.finish(error);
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
    WavFileWriter writer;
    juce::String reason;
    if (writer.open(file, format, reason) && encode(writer, hit, gain, reason) && writer.commit(ifTaken, reason, placed))
        return true;
    fail(error, reason);
    return false;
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
