#include "WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kvcli
{

void peakNormalize(kv::Rendered& hit)
{
    float peak = 0.0f;
    for (float s : hit.left)
        peak = std::max(peak, std::fabs(s));
    for (float s : hit.right)
        peak = std::max(peak, std::fabs(s));
    if (!(peak > kNormalizeFloor))
        return;

    const float gain = kNormalizePeak / peak;
    for (float& s : hit.left)
        s *= gain;
    for (float& s : hit.right)
        s *= gain;
}

namespace
{

// Writes the whole file at target; false with a reason on any failure.
bool writeWavStream(const juce::File& target, const kv::Rendered& hit, const WavFormat& format, std::string& error)
{
    auto stream = std::make_unique<juce::FileOutputStream>(target, 32768);
    if (stream->failedToOpen())
    {
        error = stream->getStatus().getErrorMessage().toStdString();
        return false;
    }
    juce::FileOutputStream* const file = stream.get();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(file, static_cast<double>(format.sampleRate), 2u,
                            format.bits, juce::StringPairArray(), 0));
    if (writer == nullptr)
    {
        error = "the WAV writer refused " + std::to_string(format.bits) + "-bit stereo at "
                + std::to_string(format.sampleRate) + " Hz";
        return false;
    }
    stream.release(); // the writer owns and closes the stream from here on

    const int n = static_cast<int>(hit.size());
    if (n > 0)
    {
        // Float samples go in as they are for 32-bit files; the writer clips
        // them to -1..+1 when it converts to 16- or 24-bit integers.
        const float* channels[2] = { hit.left.data(), hit.right.data() };
        if (!writer->writeFromFloatArrays(channels, 2, n))
        {
            error = file->getStatus().failed() ? file->getStatus().getErrorMessage().toStdString()
                                               : std::string("writing the samples failed");
            return false;
        }
    }

    // Finish the header and push everything to disk while the stream can
    // still report a failure (a full disk shows up here).
    if (!writer->flush() || !file->getStatus().wasOk())
    {
        error = file->getStatus().failed() ? file->getStatus().getErrorMessage().toStdString()
                                           : std::string("finishing the file failed");
        return false;
    }
    file->flush();
    if (file->getStatus().failed())
    {
        error = file->getStatus().getErrorMessage().toStdString();
        return false;
    }
    writer.reset(); // rewrites the (unchanged) header and closes the file
    return true;
}

} // namespace

bool writeWavFile(const std::string& path, const kv::Rendered& hit, const WavFormat& format, std::string& error)
{
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (target.isDirectory())
    {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    if (!target.getParentDirectory().isDirectory())
    {
        error = "cannot write " + path + ": folder " + target.getParentDirectory().getFullPathName().toStdString()
                + " does not exist";
        return false;
    }

    // The temporary file deletes itself when it goes out of scope unless it
    // was renamed onto the target.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    std::string reason;
    if (!writeWavStream(temp.getFile(), hit, format, reason))
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    if (!temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + path + ": could not move the finished file into place";
        return false;
    }
    return true;
}

} // namespace kvcli
