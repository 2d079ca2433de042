/*
 * Wraps one kvexport::AudioFileWriter in the open, write, finish and commit sequence. It turns the
 * writer's juce::String reasons into std::string errors. Only open creates the writer. write,
 * finish and commit each report "not open" or "not complete" when it is absent, rather than using
 * it.
 */
#include "AudioStream.h"

namespace kvcli
{

AudioStream::~AudioStream() = default; // an uncommitted file is taken away by the writer

bool AudioStream::open(const juce::File& target, const kvexport::AudioFileFormat& format, std::string& error)
{
    // Stored before any check, so later messages can name the target even when open failed.
    destination = target;
    if (target.isDirectory())
    {
        error = "cannot write " + target.getFullPathName().toStdString() + ": it is a folder";
        return false;
    }
    // Created only after the folder check. A stream whose open was refused there keeps no writer,
    // and later calls report it as not open.
    writer = std::make_unique<kvexport::AudioFileWriter>();
    juce::String why;
    if (writer->open(target, format, why))
        return true;
    error = why.toStdString();
    return false;
}

bool AudioStream::write(const float* left, const float* right, int n, std::string& error)
{
    juce::String why;
    if (writer != nullptr && writer->write(left, right, n, why))
        return true;
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not open";
    return false;
}

bool AudioStream::finish(std::string& error)
{
    juce::String why;
    if (writer != nullptr && writer->finish(why))
        return true;
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not open";
    return false;
}

bool AudioStream::commit(bool replace, std::string& error)
{
    juce::String why;
    // replace selects IfTaken::replace. Otherwise IfTaken::fail makes an existing file at the
    // target's name an error.
    if (writer != nullptr && writer->commit(replace ? kvfiles::IfTaken::replace : kvfiles::IfTaken::fail, why))
        return true;
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not complete";
    return false;
}

} // namespace kvcli
