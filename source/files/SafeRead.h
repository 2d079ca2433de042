#pragma once
// Reading a whole file that a stranger may have sent: a saved state, a user
// kit, a MIDI file. The file is looked at before it is opened and refused
// unless it is a regular file no larger than the limit: a folder, a device
// such as /dev/zero (which reads without end), a FIFO (which waits for a
// writer for ever) and a socket are refused without being read, and never
// more than limit + 1 bytes are read, even from a file that grows meanwhile.
//
// Threads: any but the audio thread (it does file I/O). Standard library and POSIX.

#include <cstddef>
#include <string>
#include <vector>

namespace kvfiles
{

// Reads the regular file at path into out, when it holds at most maxBytes.
// On failure error holds the reason as words that follow the file's name,
// naming what the file should have been with `what` ("state file", "MIDI
// file"): "does not exist", "is a folder, not a MIDI file", "is not a regular
// file: a device, a pipe or a socket cannot be a MIDI file", "is too large to
// be a MIDI file (at most 16 MB)", "cannot be read: <system's reason>".
bool readRegularFile(const std::string& path, std::size_t maxBytes, const std::string& what,
                     std::vector<char>& out, std::string& error);

// "1 MB", "16 MB", "512 KB", "100 bytes": a limit as the messages above print it.
std::string describeSize(std::size_t bytes);

} // namespace kvfiles
