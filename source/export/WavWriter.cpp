#include "WavWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <limits>
#include <system_error>

namespace kvexport
{

namespace
{

constexpr size_t kStreamBuffer = 32768;

void fail(juce::String* error, const juce::String& why)
{
    if (error != nullptr)
        *error = why;
}

// Writes the whole file at target; false with a reason on any failure.
bool writeStream(const juce::File& target, const kv::Rendered& hit, const WavFormat& format, float gain,
                 juce::String& reason)
{
    const int n = static_cast<int>(hit.left.size());
    juce::AudioBuffer<float> buffer(2, n);
    buffer.clear();
    if (n > 0)
    {
        float* l = buffer.getWritePointer(0);
        float* r = buffer.getWritePointer(1);
        const size_t rightCount = std::min(hit.right.size(), hit.left.size());
        if (gain == 1.0f)
        {
            std::copy(hit.left.begin(), hit.left.end(), l);
            std::copy_n(hit.right.begin(), rightCount, r);
        }
        else
        {
            for (size_t i = 0; i < hit.left.size(); ++i)
                l[i] = hit.left[i] * gain;
            for (size_t i = 0; i < rightCount; ++i)
                r[i] = hit.right[i] * gain;
        }
    }

    auto stream = std::make_unique<juce::FileOutputStream>(target, kStreamBuffer);
    if (!stream->openedOk())
    {
        reason = stream->getStatus().getErrorMessage();
        return false;
    }
    juce::FileOutputStream* const out = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out, format.sampleRate, 2u, format.bits, {}, 0));
    if (writer == nullptr)
    {
        reason = "the WAV writer refused " + juce::String(format.bits) + "-bit stereo at "
                 + juce::String(format.sampleRate) + " Hz";
        return false;
    }
    stream.release(); // the writer owns the stream now

    // Float samples go in as they are for 32-bit files; the writer clips them
    // to -1..+1 when it converts to 16- or 24-bit integers.
    if (n > 0 && !writer->writeFromAudioSampleBuffer(buffer, 0, n))
    {
        reason = out->getStatus().failed() ? out->getStatus().getErrorMessage() : juce::String("writing the samples failed");
        return false;
    }
    // Write the header and push everything to the file while the stream can
    // still report a failure (a full disk shows up here).
    if (!writer->flush() || !out->getStatus().wasOk())
    {
        reason = out->getStatus().failed() ? out->getStatus().getErrorMessage() : juce::String("finishing the file failed");
        return false;
    }
    out->flush();
    if (out->getStatus().failed())
    {
        reason = out->getStatus().getErrorMessage();
        return false;
    }
    const juce::int64 expectedSize = out->getPosition();
    writer.reset(); // rewrites the (unchanged) header and closes the file
    if (target.getSize() != expectedSize)
    {
        reason = "the file is shorter than written";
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

bool writeWav(const juce::File& file, const kv::Rendered& hit, const WavFormat& format, float gain, juce::String* error)
{
    if (file.isDirectory())
    {
        fail(error, "cannot write " + file.getFullPathName() + ": it is a folder");
        return false;
    }
    // Writers on other threads may be making the same folders at the same
    // moment. juce::File::createDirectory gives up at the first level that
    // another thread made first (mkdir says it exists), before making the
    // levels below it, so it is called again until the folder is there or a
    // pass makes no difference; the outcome is what counts, not the call.
    const juce::File parent = file.getParentDirectory();
    for (int pass = 0; pass < 8 && !parent.isDirectory(); ++pass)
        parent.createDirectory();
    if (!parent.isDirectory())
    {
        fail(error, "cannot write " + file.getFullPathName() + ": cannot create the folder " + parent.getFullPathName());
        return false;
    }

    // The temporary file deletes itself when it goes out of scope, unless it
    // was renamed onto the target first.
    juce::TemporaryFile temp(file, juce::TemporaryFile::useHiddenFile);
    juce::String reason;
    if (!writeStream(temp.getFile(), hit, format, gain, reason))
    {
        fail(error, "cannot write " + file.getFullPathName() + ": " + reason);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temp.getFile().getFullPathName().toStdString(), file.getFullPathName().toStdString(), ec);
    if (ec)
    {
        fail(error, "cannot write " + file.getFullPathName() + ": " + juce::String(ec.message()));
        return false;
    }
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
