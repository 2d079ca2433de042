#include "WavStream.h"

#include "RunFiles.h"

#include <filesystem>
#include <system_error>

namespace kvcli
{

namespace
{

// The file stream's own buffer, as the exports' writer has it.
constexpr size_t kStreamBuffer = 32768;

juce::String streamError(juce::FileOutputStream* out, const char* otherwise)
{
    return out != nullptr && out->getStatus().failed() ? out->getStatus().getErrorMessage() : juce::String(otherwise);
}

} // namespace

WavStream::~WavStream()
{
    writer.reset(); // closes the file, which the temporary file then removes
}

bool WavStream::failWith(const juce::String& reason, std::string& error) const
{
    error = "cannot write " + destination.getFullPathName().toStdString() + ": " + reason.toStdString();
    return false;
}

bool WavStream::open(const juce::File& target, const WavFormat& format, std::string& error)
{
    destination = target;
    if (target.isDirectory())
        return failWith("it is a folder", error);
    temp = std::make_unique<juce::TemporaryFile>(target, juce::TemporaryFile::useHiddenFile);
    auto out = std::make_unique<juce::FileOutputStream>(temp->getFile(), kStreamBuffer);
    if (!out->openedOk())
        return failWith(out->getStatus().getErrorMessage(), error);

    juce::WavAudioFormat wav;
    writer.reset(wav.createWriterFor(out.get(), static_cast<double>(format.sampleRate), 2u, format.bits, {}, 0));
    if (writer == nullptr)
        return failWith("the WAV writer refused " + juce::String(format.bits) + "-bit stereo at "
                            + juce::String(format.sampleRate) + " Hz",
                        error);
    stream = out.release(); // the writer owns the stream now
    return true;
}

bool WavStream::write(const float* left, const float* right, int n, std::string& error)
{
    if (writer == nullptr || finished)
        return failWith("the file is not open", error);
    const float* channels[2] = { left, right };
    // Float samples go in as they are for 32-bit files; the writer clips them
    // to -1..+1 when it converts to 16- or 24-bit integers.
    if (n > 0 && !writer->writeFromFloatArrays(channels, 2, n))
        return failWith(streamError(stream, "writing the samples failed"), error);
    return true;
}

bool WavStream::finish(std::string& error)
{
    if (writer == nullptr || finished)
        return failWith("the file is not open", error);
    // The header with the final sizes, and everything pushed to the disk
    // while the stream can still report a failure (a full disk shows up here).
    if (!writer->flush() || !stream->getStatus().wasOk())
        return failWith(streamError(stream, "finishing the file failed"), error);
    stream->flush();
    if (stream->getStatus().failed())
        return failWith(stream->getStatus().getErrorMessage(), error);
    const juce::int64 expectedSize = stream->getPosition();
    writer.reset(); // rewrites the (unchanged) header and closes the file
    stream = nullptr;
    if (temp->getFile().getSize() != expectedSize)
        return failWith("the file is shorter than written", error);
    finished = true;
    return true;
}

bool WavStream::commit(bool replace, std::string& error)
{
    if (!finished)
        return failWith("the file is not complete", error);
    if (replace)
    {
        std::error_code ec;
        std::filesystem::rename(temp->getFile().getFullPathName().toStdString(),
                                destination.getFullPathName().toStdString(), ec);
        if (ec)
            return failWith(ec.message(), error);
        return true;
    }
    bool exists = false;
    std::string why;
    if (!moveNoReplace(temp->getFile(), destination, exists, why))
        return failWith(exists ? juce::String("a file of that name exists") : juce::String(why), error);
    return true;
}

} // namespace kvcli
