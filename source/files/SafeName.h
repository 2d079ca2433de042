#pragma once
// The one check for every name that becomes part of a path: a user kit's name
// (its file in the kit folder), the kit name that names an export's folder,
// and a kit name read from a state file that a stranger may have sent.
//
// A safe name stays inside the folder it is put in and looks like what it is:
//  - not empty, valid UTF-8, at most kMaxNameBytes bytes;
//  - no path separator ("/" or "\"), and not "." or ".." or anything starting
//    with "." (a hidden file) or "~" (which some path functions, JUCE's
//    File::getChildFile among them, read as the home folder);
//  - no control character, and none of the characters that make a name look
//    different from what it is: bidirectional marks and overrides,
//    zero-width characters, the line and paragraph separators U+2028/U+2029.
// Leading and trailing spaces are not checked here: callers trim first.
//
// Threads: any. Standard library only.

#include <string>

namespace kvfiles
{

// The longest name in UTF-8 bytes: with an extension and a temporary suffix
// it stays well inside the 255 bytes a Linux file name may have.
constexpr std::size_t kMaxNameBytes = 200;

// Why name cannot become a file or folder name, as a short lowercase phrase
// that follows "the name" ("contains \"/\"..."); empty when it can.
std::string nameProblem(const std::string& name);

inline bool isSafeName(const std::string& name)
{
    return nameProblem(name).empty();
}

} // namespace kvfiles
