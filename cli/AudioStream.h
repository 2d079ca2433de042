#pragma once
// An audio file written block by block, so that a long render is never held
// in memory: the samples go to a hidden temporary sibling of the target as
// they come, the header's sizes are written once the end is known, and the
// file appears under its own name only when it is complete. The bytes are
// exactly those of the exports' whole-file writer (kvexport::writeAudio) for
// the same samples: both are kvexport::AudioFileWriter (export/AudioWriter.h),
// which writes through the one writer of finished files.

#include "export/AudioWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace kvcli
{

class AudioStream
{
public:
    AudioStream() = default;
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;
    // A file that was not committed is removed: nothing is left behind.
    ~AudioStream();

    // Starts the temporary file beside target, in target's folder, which
    // must exist. False with the reason in error.
    bool open(const juce::File& target, const kvexport::AudioFileFormat& format, std::string& error);
    // Appends n samples of each channel (16- and 24-bit files clip them to
    // -1 .. +1; a one-channel file takes their mean).
    bool write(const float* left, const float* right, int n, std::string& error);
    // Completes the file: the header's sizes written, everything flushed to
    // the disk and the size checked. It keeps its temporary name.
    bool finish(std::string& error);
    // Puts the finished file in place under the target's name. With replace,
    // an existing file is replaced (at once, by the complete file); without,
    // the commit fails when the name is taken.
    bool commit(bool replace, std::string& error);

    const juce::File& target() const { return destination; }

private:
    juce::File destination;
    std::unique_ptr<kvexport::AudioFileWriter> writer;
};

} // namespace kvcli
