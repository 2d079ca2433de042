#include "AudioWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
// kWriteBuffer per thread; a second file open on the same thread at once (the
// command line's play writes its mix and its stems together) gets memory of
// its own.
struct WindowMemory
{
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    bool inUse = false;
};
thread_local WindowMemory threadWindow;

// The file's bytes on their way to the pending file: a window of the file in
// memory that moves on as it fills. The encoders go back to the start for
// their headers, which usually lie in the window still and cost no system
// call. Failures are kept in status, which outlives the window.
class FileWindow
{
public:
    FileWindow(kvfiles::PendingFile& fileToUse, std::string& statusToUse)
        : file(fileToUse), status(statusToUse), memory(threadWindow.inUse ? own : threadWindow)
    {
        memory.inUse = true;
        reserve(kWriteBuffer);
    }
    ~FileWindow() { memory.inUse = false; }
    FileWindow(const FileWindow&) = delete;
    FileWindow& operator=(const FileWindow&) = delete;

    bool setPosition(std::uint64_t p)
    {
        if (p >= windowStart && p <= windowStart + used)
        {
            cursor = static_cast<size_t>(p - windowStart);
            return true;
        }
        if (!flush())
            return false;
        windowStart = p;
        cursor = 0;
        return true;
    }

    std::uint64_t position() const { return windowStart + cursor; }
    std::uint64_t length() const { return std::max(end, windowStart + used); }

    bool write(const void* data, size_t size)
    {
        if (!status.empty())
            return false;
        if (cursor + size > kWriteBuffer)
        {
            if (!flush())
                return false;
            if (size > kWriteBuffer)
            {
                if (!file.writeAt(windowStart, data, size, status))
                    return false;
                windowStart += size;
                end = std::max(end, windowStart);
                return true;
            }
        }
        reserve(cursor + size);
        std::memcpy(memory.bytes.get() + cursor, data, size);
        cursor += size;
        used = std::max(used, cursor);
        return true;
    }

    // Reads back from the window. The encoders here only write; reading what
    // has already gone to the file would need the file, so it counts as a
    // failure rather than handing back wrong bytes.
    size_t read(void* data, size_t size)
    {
        const size_t available = used - std::min(used, cursor);
        if (size > available)
        {
            if (status.empty())
                status = "the encoder read back bytes no longer in memory";
            return 0;
        }
        std::memcpy(data, memory.bytes.get() + cursor, size);
        cursor += size;
        return size;
    }

    // Writes the window out and starts a new one where the file stands.
    bool flush()
    {
        if (!status.empty())
            return false;
        if (used > 0 && !file.writeAt(windowStart, memory.bytes.get(), used, status))
            return false;
        end = std::max(end, windowStart + used);
        windowStart += cursor;
        used = 0;
        cursor = 0;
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

    kvfiles::PendingFile& file;
    std::string& status; // empty while all is well
    WindowMemory own;
    WindowMemory& memory;
    std::uint64_t windowStart = 0;
    std::uint64_t end = 0; // the furthest byte handed to the file
    size_t used = 0;       // bytes in the window
    size_t cursor = 0;     // where the next byte goes, from the window's start
};

// The window as the framework's WAV writer sees it; the writer owns and
// deletes it, which hands the last bytes to the file.
class WindowStream : public juce::OutputStream
{
public:
    explicit WindowStream(FileWindow& w) : window(w) {}
    ~WindowStream() override { window.flush(); }
    void flush() override { window.flush(); }
    bool setPosition(juce::int64 p) override
    {
        return window.setPosition(static_cast<std::uint64_t>(std::max<juce::int64>(0, p)));
    }
    juce::int64 getPosition() override { return static_cast<juce::int64>(window.position()); }
    bool write(const void* data, size_t size) override { return window.write(data, size); }

private:
    FileWindow& window;
};

// The window as libsndfile's virtual file.
sf_count_t windowLength(void* w)
{
    return static_cast<sf_count_t>(static_cast<FileWindow*>(w)->length());
}
sf_count_t windowSeek(sf_count_t offset, int whence, void* w)
{
    auto* window = static_cast<FileWindow*>(w);
    const sf_count_t from = whence == SEEK_CUR   ? static_cast<sf_count_t>(window->position())
                            : whence == SEEK_END ? static_cast<sf_count_t>(window->length())
                                                 : 0;
    const sf_count_t to = from + offset;
    if (to < 0 || !window->setPosition(static_cast<std::uint64_t>(to)))
        return -1;
    return to;
}
sf_count_t windowRead(void* data, sf_count_t count, void* w)
{
    return count <= 0 ? 0 : static_cast<sf_count_t>(static_cast<FileWindow*>(w)->read(data, static_cast<size_t>(count)));
}
sf_count_t windowWrite(const void* data, sf_count_t count, void* w)
{
    return count <= 0 || static_cast<FileWindow*>(w)->write(data, static_cast<size_t>(count)) ? std::max<sf_count_t>(count, 0)
                                                                                                 : 0;
}
sf_count_t windowTell(void* w)
{
    return static_cast<sf_count_t>(static_cast<FileWindow*>(w)->position());
}
SF_VIRTUAL_IO windowIo { windowLength, windowSeek, windowRead, windowWrite, windowTell };

// TPDF dither for 16-bit files: the sum of two independent values uniform in
// [-1/2, 1/2) LSB, triangular over (-1, 1) LSB. It makes the rounding error
// independent of the signal: a tail below half an LSB still comes through as
// the mean of the noisy values instead of rounding to silence, and the error
// is a steady, flat noise (1/4 LSB squared) rather than distortion. Numbers
// from SplitMix64 with a fixed seed, so the same samples always give the same
// file.
class Dither
{
public:
    double next() { return uniform() + uniform() - 1.0; }

private:
    double uniform()
    {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return static_cast<double>(z >> 11) * 0x1.0p-53;
    }
    std::uint64_t state = 0x4b6f7276616e6521ULL; // "Korvane!"
};

// A sample as the framework's writers turn a float into a 32-bit integer
// (AudioFormatWriter::writeFromFloatArrays): clipped to -1 .. +1 and rounded.
// An integer file takes its top bits, so AIFF and FLAC files hold exactly the
// integers a WAV file of the same samples holds.
int toInt32(float sample)
{
    const double s = sample;
    if (s <= -1.0)
        return std::numeric_limits<int>::min();
    if (s >= 1.0)
        return std::numeric_limits<int>::max();
    return juce::roundToInt(std::numeric_limits<int>::max() * s);
}

// A sample as a dithered 16-bit integer, in the top bits of a 32-bit one.
int toDithered16(float sample, Dither& dither)
{
    if (sample == 0.0f || std::isnan(sample))
        return 0;
    const double v = std::floor(static_cast<double>(sample) * 32768.0 + dither.next() + 0.5);
    return static_cast<int>(std::clamp(v, -32768.0, 32767.0)) * 65536;
}

// libsndfile's format word for a file type and sample format.
int sndfileFormat(const AudioFileFormat& f)
{
    const int container = f.type == FileType::flac ? SF_FORMAT_FLAC : SF_FORMAT_AIFF;
    const int samples = f.bits == 16 ? SF_FORMAT_PCM_16 : f.bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    return container | samples;
}

// Samples handed to an encoder at a time.
constexpr int kChunk = 2048;

} // namespace

struct AudioFileWriter::State
{
    juce::File target;
    AudioFileFormat format;
    kvfiles::PendingFile file;
    std::string status; // the window's first failure; outlives the encoders
    std::unique_ptr<FileWindow> window;
    std::unique_ptr<juce::AudioFormatWriter> wavWriter; // WAV
    SNDFILE* sndfile = nullptr;                          // AIFF and FLAC
    Dither dither;
    bool finished = false;

    ~State()
    {
        // The encoders go before the window they write into, and the window
        // before the pending file that takes away the hidden file.
        wavWriter.reset();
        if (sndfile != nullptr)
            sf_close(sndfile);
        window.reset();
    }

    bool fail(const juce::String& reason, juce::String& error) const
    {
        error = "cannot write " + target.getFullPathName() + ": " + reason;
        return false;
    }

    juce::String why(const juce::String& otherwise) const
    {
        return status.empty() ? otherwise : juce::String(status);
    }

    // One chunk of count samples per channel (channels[0 .. format.channels)).
    bool encode(float* const* channels, int count)
    {
        const int n = format.channels;
        if (format.type == FileType::wav)
        {
            if (format.bits != 16)
                return wavWriter->writeFromFloatArrays(channels, n, count);
            int ints[2][kChunk];
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < n; ++c)
                    ints[c][i] = toDithered16(channels[c][i], dither);
            const int* rows[3] = { ints[0], n > 1 ? ints[1] : nullptr, nullptr };
            return wavWriter->write(rows, count);
        }
        if (format.bits == 32)
        {
            float frames[2 * kChunk];
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < n; ++c)
                    frames[i * n + c] = channels[c][i];
            return sf_writef_float(sndfile, frames, count) == count;
        }
        int frames[2 * kChunk];
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < n; ++c)
                frames[i * n + c] = format.bits == 16 ? toDithered16(channels[c][i], dither) : toInt32(channels[c][i]);
        return sf_writef_int(sndfile, frames, count) == count;
    }
};

AudioFileWriter::AudioFileWriter() : state(std::make_unique<State>()) {}

AudioFileWriter::~AudioFileWriter() = default;

bool AudioFileWriter::open(const juce::File& target, const AudioFileFormat& format, juce::String& error)
{
    state = std::make_unique<State>();
    state->target = target;
    state->format = format;
    if (format.channels != 1 && format.channels != 2)
        return state->fail(juce::String(format.channels) + " channels cannot be written (1 or 2)", error);
    if (format.bits != 16 && format.bits != 24 && format.bits != 32)
        return state->fail(juce::String(format.bits) + "-bit samples cannot be written (16, 24 or 32)", error);
    std::string why;
    if (!state->file.open(target.getFullPathName().toStdString(), why))
    {
        error = juce::String(why);
        return false;
    }
    state->window = std::make_unique<FileWindow>(state->file, state->status);
    const juce::String refused = "the " + typeName(format.type) + " writer refused " + bitsText(format.bits) + " "
                                 + (format.channels == 1 ? "mono" : "stereo") + " at " + juce::String(format.sampleRate)
                                 + " Hz";

    if (format.type == FileType::wav)
    {
        auto stream = std::make_unique<WindowStream>(*state->window);
        juce::WavAudioFormat wav;
        state->wavWriter.reset(wav.createWriterFor(stream.get(), format.sampleRate,
                                                   static_cast<unsigned int>(format.channels), format.bits, {}, 0));
        if (state->wavWriter == nullptr)
            return state->fail(refused, error);
        stream.release(); // the writer owns the stream now
        return true;
    }

    SF_INFO info {};
    info.samplerate = static_cast<int>(std::lround(format.sampleRate));
    info.channels = format.channels;
    info.format = sndfileFormat(format);
    if (!sf_format_check(&info))
        return state->fail(refused, error);
    state->sndfile = sf_open_virtual(&windowIo, SFM_WRITE, &info, state->window.get());
    if (state->sndfile == nullptr)
        return state->fail(refused + " (" + juce::String(sf_strerror(nullptr)) + ")", error);
    // No PEAK chunk in float files: no format gets metadata.
    sf_command(state->sndfile, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return true;
}

bool AudioFileWriter::write(const float* left, const float* right, int n, juce::String& error, float gain)
{
    if (state->window == nullptr || state->finished || (state->wavWriter == nullptr && state->sndfile == nullptr))
        return state->fail("the file is not open", error);
    // Scaled (and for one channel mixed) a chunk at a time; 32-bit files take
    // the floats as they are, the integer encoders clip them to -1..+1.
    const bool mono = state->format.channels == 1;
    float l[kChunk];
    float r[kChunk];
    float* channels[2] = { l, r };
    bool written = true;
    for (int start = 0; written && start < n; start += kChunk)
    {
        const int count = std::min(kChunk, n - start);
        for (int i = 0; i < count; ++i)
        {
            if (mono)
            {
                l[i] = (left[start + i] + right[start + i]) * 0.5f * gain;
            }
            else
            {
                l[i] = left[start + i] * gain;
                r[i] = right[start + i] * gain;
            }
        }
        written = state->encode(channels, count);
    }
    if (!written || !state->status.empty())
        return state->fail(state->why("writing the samples failed"), error);
    return true;
}

bool AudioFileWriter::finish(juce::String& error)
{
    if (state->window == nullptr || state->finished || (state->wavWriter == nullptr && state->sndfile == nullptr))
        return state->fail("the file is not open", error);
    // Closing an encoder writes its header's final sizes; the window then
    // hands its last bytes to the file.
    bool closed = true;
    state->wavWriter.reset(); // its stream's destructor flushes the window
    if (state->sndfile != nullptr)
    {
        closed = sf_close(state->sndfile) == 0;
        state->sndfile = nullptr;
    }
    if (closed)
        state->window->flush();
    if (!closed || !state->status.empty())
        return state->fail(state->why("the encoder could not complete the file"), error);
    state->finished = true;
    return true;
}

bool AudioFileWriter::commit(kvfiles::IfTaken ifTaken, juce::String& error, juce::File* placed)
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
bool encode(AudioFileWriter& writer, const kv::Rendered& hit, float gain, juce::String& error)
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

float peakOf(const kv::Rendered& hit, int channels)
{
    float peak = 0.0f;
    if (channels == 1)
    {
        // The mean as the writer forms it, over the samples it writes.
        const size_t n = hit.left.size();
        for (size_t i = 0; i < n; ++i)
            peak = std::max(peak, std::fabs((hit.left[i] + (i < hit.right.size() ? hit.right[i] : 0.0f)) * 0.5f));
        return peak;
    }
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

bool writeAudio(const juce::File& file, const kv::Rendered& hit, const AudioFileFormat& format, float gain,
                juce::String* error, kvfiles::IfTaken ifTaken, juce::File* placed)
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
    AudioFileWriter writer;
    juce::String reason;
    if (writer.open(file, format, reason) && encode(writer, hit, gain, reason) && writer.commit(ifTaken, reason, placed))
        return true;
    fail(error, reason);
    return false;
}

bool readAudio(const juce::File& file, kv::Rendered& hit, AudioFileInfo* info)
{
    SF_INFO sfInfo {};
    SNDFILE* in = sf_open(file.getFullPathName().toRawUTF8(), SFM_READ, &sfInfo);
    if (in == nullptr)
        return false;
    const bool usable = (sfInfo.channels == 1 || sfInfo.channels == 2) && sfInfo.frames >= 0
                        && sfInfo.frames <= std::numeric_limits<int>::max();
    bool ok = usable;
    if (usable)
    {
        const auto n = static_cast<size_t>(sfInfo.frames);
        std::vector<float> frames(n * static_cast<size_t>(sfInfo.channels));
        ok = sf_readf_float(in, frames.data(), sfInfo.frames) == sfInfo.frames;
        hit.left.resize(n);
        hit.right.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            hit.left[i] = frames[i * static_cast<size_t>(sfInfo.channels)];
            hit.right[i] = frames[i * static_cast<size_t>(sfInfo.channels) + static_cast<size_t>(sfInfo.channels - 1)];
        }
        if (info != nullptr)
        {
            info->sampleRate = sfInfo.samplerate;
            info->channels = sfInfo.channels;
        }
    }
    sf_close(in);
    return ok;
}

} // namespace kvexport
