#include "Progress.h"

#include <iostream>

#include <unistd.h>

namespace kvcli
{

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void showProgress(int done, int total)
{
    if (stderrIsTerminal())
        std::cerr << "\r[" << done << "/" << total << "]" << std::flush;
}

void clearProgress()
{
    if (stderrIsTerminal())
        std::cerr << "\r\033[K" << std::flush;
}

} // namespace kvcli
