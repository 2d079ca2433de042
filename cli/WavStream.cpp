/*
 * Streams a WAV file in pieces through kvexport::WavFileWriter. The calls come in order: open sets
 * up the writer, write adds blocks of left and right samples, finish completes the file, and
 * commit moves it onto the destination. If the destination is already taken, commit either
 * replaces it or fails.
 */
#include "WavStream.h"

namespace kvcli
{

WavStream::~WavStream() = default; // an uncommitted file is taken away by the writer

bool WavStream::open(const juce::File& target, const WavFormat& format, std::string& error)
{
    // The destination is kept before any check, so that later errors can name the path.
    destination = target;
    if (target.isDirectory())
    {
        error = "cannot write " + target.getFullPathName().toStdString() + ": it is a folder";
        return false;
    }
    // Each open makes a new writer, which drops any writer from an earlier open.
    writer = std::make_unique<kvexport::WavFileWriter>();
    juce::String why;
    if (writer->open(target, { static_cast<double>(format.sampleRate), format.bits }, why))
        return true;
    error = why.toStdString();
    return false;
}

bool WavStream::write(const float* left, const float* right, int n, std::string& error)
{
    juce::String why;
    if (writer != nullptr && writer->write(left, right, n, why))
        return true;
    // With no writer, which happens before open is called or after a folder was refused, the
    // message names the destination instead of giving the writer's reason.
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not open";
    return false;
}

bool WavStream::finish(std::string& error)
{
    juce::String why;
    if (writer != nullptr && writer->finish(why))
        return true;
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not open";
    return false;
}

bool WavStream::commit(bool replace, std::string& error)
{
    juce::String why;
    // replace chooses IfTaken::replace; otherwise an existing file at the destination makes commit
    // fail and leaves that file in place.
    if (writer != nullptr && writer->commit(replace ? kvfiles::IfTaken::replace : kvfiles::IfTaken::fail, why))
        return true;
    error = writer != nullptr ? why.toStdString() : "cannot write " + destination.getFullPathName().toStdString() + ": the file is not complete";
    return false;
}

} // namespace kvcli
