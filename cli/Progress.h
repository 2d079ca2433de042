#pragma once
// The progress line of a long command on stderr, only when stderr is a terminal.

namespace kvcli
{

bool stderrIsTerminal();

// "[2/8]" on the terminal's last line, below the files printed so far.
void showProgress(int done, int total);

// Erases the progress line, before a file name is printed and at the end.
void clearProgress();

} // namespace kvcli
