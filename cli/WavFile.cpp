/*
 * Writes rendered hits as WAV files for the command line. peakNormalize scales a hit in place.
 * checkOutputFile tests a path before any work is done. writeWavFile makes the same test again and
 * then passes the samples to the export's WAV writer.
 */
#include "WavFile.h"

#include "export/WavWriter.h"

#include <juce_core/juce_core.h>

namespace kvcli
{

void peakNormalize(kv::Rendered& hit)
{
    // Both channels get the same gain, so the balance between them stays as it was; when
    // normaliseGain gives exactly 1.0 the samples are not touched at all.
    const float gain = kvexport::normaliseGain(kvexport::peakOf(hit));
    if (gain == 1.0f)
        return;
    for (float& s : hit.left)
        s *= gain;
    for (float& s : hit.right)
        s *= gain;
}

bool checkOutputFile(const std::string& path, std::string& error)
{
    // A relative path is taken from the current working directory, so "out/kick.wav" becomes
    // "<cwd>/out/kick.wav".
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

bool writeWavFile(const std::string& path, const kv::Rendered& hit, const WavFormat& format, std::string& error)
{
    // The check is repeated here, so a caller that skipped checkOutputFile still gets the one-line
    // folder errors rather than the writer's own reason.
    if (!checkOutputFile(path, error))
        return false;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(path));

    // Every export's writer: a hidden temporary file, renamed onto path once complete.
    juce::String reason;
    // Normalising is left to peakNormalize; the hit's samples reach the writer as the caller left
    // them.
    if (!kvexport::writeWav(target, hit, { static_cast<double>(format.sampleRate), format.bits }, 1.0f, &reason))
    {
        error = reason.toStdString();
        return false;
    }
    return true;
}

} // namespace kvcli
