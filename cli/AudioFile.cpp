/*
 * Writes a rendered hit as one audio file for the commands that name their output. The path is
 * resolved against the current working directory. It must not be a folder, and its parent must
 * already exist. It then goes to kvexport::writeAudio, whose reason text becomes the one-line
 * error.
 */
#include "AudioFile.h"

#include "export/AudioWriter.h"

#include <juce_core/juce_core.h>

namespace kvcli
{

float normalisingGain(const kv::Rendered& hit, int channels)
{
    return kvexport::normaliseGain(kvexport::peakOf(hit, channels));
}

bool checkOutputFile(const std::string& path, std::string& error)
{
    // getChildFile resolves a relative path under the working directory, and an absolute path
    // stands as given.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));
    if (target.isDirectory())
    {
        error = "cannot write " + path + ": it is a folder";
        return false;
    }
    // The command line names an existing folder; it does not make one.
    if (!target.getParentDirectory().isDirectory())
    {
        error = "cannot write " + path + ": folder " + target.getParentDirectory().getFullPathName().toStdString()
                + " does not exist";
        return false;
    }
    return true;
}

bool writeAudioFile(const std::string& path, const kv::Rendered& hit, const kvexport::AudioFileFormat& format,
                    float gain, std::string& error)
{
    if (!checkOutputFile(path, error))
        return false;
    // Resolved again from the same path, so it names the same file checkOutputFile accepted.
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));

    // Every export's writer: a hidden temporary file, renamed onto path once complete.
    juce::String reason;
    if (!kvexport::writeAudio(target, hit, format, gain, &reason))
    {
        error = reason.toStdString();
        return false;
    }
    return true;
}

} // namespace kvcli
