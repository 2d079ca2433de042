#include "SafeRead.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvfiles
{

namespace
{

std::string describeErrno(int e)
{
    return std::strerror(e);
}

struct ScopedFd
{
    int fd = -1;
    ~ScopedFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

std::string describeSize(std::size_t bytes)
{
    constexpr std::size_t kKB = 1024;
    constexpr std::size_t kMB = 1024 * 1024;
    if (bytes >= kMB && bytes % kMB == 0)
        return std::to_string(bytes / kMB) + " MB";
    if (bytes >= kKB && bytes % kKB == 0)
        return std::to_string(bytes / kKB) + " KB";
    return std::to_string(bytes) + " bytes";
}

bool readRegularFile(const std::string& path, std::size_t maxBytes, const std::string& what,
                     std::vector<char>& out, std::string& error)
{
    out.clear();
    const std::string tooLarge = "is too large to be a " + what + " (at most " + describeSize(maxBytes) + ")";
    const std::string notRegular = "is not a regular file: a device, a pipe or a socket cannot be a " + what;

    // Look before opening: opening a device or a pipe can block or have
    // effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
    {
        error = errno == ENOENT ? std::string("does not exist") : "cannot be read: " + describeErrno(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode))
    {
        error = "is a folder, not a " + what;
        return false;
    }
    if (!S_ISREG(st.st_mode))
    {
        error = notRegular;
        return false;
    }
    if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > maxBytes)
    {
        error = tooLarge;
        return false;
    }

    // O_NONBLOCK: should the name have become a pipe since the look above,
    // opening it must not wait for a writer; the second look below refuses it.
    ScopedFd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
    {
        error = "cannot be opened: " + describeErrno(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(file.fd, &opened) != 0 || !S_ISREG(opened.st_mode))
    {
        error = notRegular;
        return false;
    }

    // One byte more than the limit tells a file that grew past it from one
    // that just fits. The buffer grows with what is read, not with the limit.
    const std::size_t cap = maxBytes + 1;
    std::size_t total = 0;
    out.resize(std::min<std::size_t>(cap, static_cast<std::size_t>(opened.st_size) + 1));
    for (;;)
    {
        if (total == out.size())
        {
            if (out.size() >= cap)
                break;
            out.resize(std::min(cap, out.size() * 2 + 4096));
        }
        const ssize_t n = ::read(file.fd, out.data() + total, out.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot be read: " + describeErrno(errno);
            out.clear();
            return false;
        }
        if (n == 0)
            break;
        total += static_cast<std::size_t>(n);
    }
    if (total > maxBytes)
    {
        error = tooLarge;
        out.clear();
        return false;
    }
    out.resize(total);
    return true;
}

} // namespace kvfiles
