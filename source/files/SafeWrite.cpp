/*
 * Writes files so that a name holds either the complete new file or whatever it held before.
 * PendingFile opens a hidden temporary beside the target, takes positioned writes, and commit()
 * syncs it, closes it and renames it onto the target: replacing it, refusing a taken name, or
 * trying numbered names. placeWithoutReplacing falls back from renameat2 to a hard link, then to
 * an exclusive placeholder file. Calls go open, then write or writeAt, then commit; discard() or
 * the destructor deletes a temporary that was never committed. The rest creates folders with
 * numbered names, builds folder paths, and removes trees with helper threads.
 */
#include "SafeWrite.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvfiles
{

namespace
{

// Numbered names tried before giving up: far more exports of one kit in one
// second than anyone makes.
constexpr int kMaxNumberedNames = 10000;

std::string describeErrno(int e)
{
    return std::strerror(e);
}

std::string cannotWrite(const std::string& path, const std::string& why)
{
    return "cannot write " + path + ": " + why;
}

// Examples: "a/b" gives "a", "/x" gives "/", and "x" gives ".", so the temporary always goes in
// the target's own folder and rename stays on one file system.
std::string parentOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool isFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A hidden name in folder that no other writer uses: the process id keeps
// processes apart, the counter this process's threads and files.
std::string temporaryName(const std::string& folder)
{
    // Shared by every thread in the process; fetch_add gives each call its own number, even when
    // calls run at the same time.
    static std::atomic<unsigned long long> counter { 0 };
    return folder + "/.korvane-" + std::to_string(static_cast<long long>(::getpid())) + "-"
           + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// These errno values are taken to mean that the kernel or file system cannot do the operation, so
// the caller tries the next way instead of reporting an error.
bool unsupported(int e)
{
    return e == EINVAL || e == ENOSYS || e == ENOTSUP || e == EOPNOTSUPP || e == EPERM;
}

// Gives temp the name target only when nothing holds that name: 0 when it
// did, EEXIST when the name is taken, another errno when it failed.
int placeWithoutReplacing(const std::string& temp, const std::string& target)
{
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    if (!unsupported(e))
        return e;
    // A file system without RENAME_NOREPLACE: a hard link takes the name only
    // when it is free.
    if (::link(temp.c_str(), target.c_str()) == 0)
    {
        ::unlink(temp.c_str());
        return 0;
    }
    e = errno;
    if (!unsupported(e))
        return e;
    // Nor hard links (FAT): an exclusive empty file takes the name, and the
    // finished file replaces that placeholder of ours.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    ::close(fd);
    // rename replaces our empty placeholder with the finished file; between the two steps the name
    // briefly holds an empty file.
    if (::rename(temp.c_str(), target.c_str()) == 0)
        return 0;
    e = errno;
    ::unlink(target.c_str());
    return e;
}

// Loops because write and pwrite may write less than asked. EINTR is retried, and a zero-byte
// result is turned into EIO so that callers can build a message from errno.
bool writeAll(int fd, const char* p, std::size_t size, std::uint64_t offset, bool positioned)
{
    while (size > 0)
    {
        const ssize_t n = positioned ? ::pwrite(fd, p, size, static_cast<off_t>(offset)) : ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

} // namespace

// Files go through placeWithoutReplacing. A folder cannot be hard-linked, so its fallback creates
// an empty folder at the name with mkdir, which fails if the name exists, and then renames over
// that empty folder.
bool moveNoReplace(const std::string& from, const std::string& to, std::string& error, bool* taken)
{
    int e = 0;
    if (!isFolder(from))
        e = placeWithoutReplacing(from, to);
    else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
    {
        e = errno;
        if (unsupported(e))
        {
            // mkdir takes the name only when it is free; a folder may then
            // replace the empty folder of ours.
            if (::mkdir(to.c_str(), 0777) != 0)
                e = errno;
            else if (::rename(from.c_str(), to.c_str()) == 0)
                e = 0;
            else
            {
                e = errno;
                ::rmdir(to.c_str());
            }
        }
    }
    // Only EEXIST counts as taken, so a caller can tell an occupied name apart from any other
    // failure.
    if (taken != nullptr)
        *taken = e == EEXIST;
    if (e == 0)
        return true;
    error = "cannot move " + from + " to " + to + ": " + describeErrno(e);
    return false;
}

// Example: ("/out/Kick.wav", 3, false) gives "/out/Kick (3).wav". With folder set, or with no dot
// after the last slash, the number goes at the end: "a.b/c" gives "a.b/c (3)". An n of 1 returns
// the path unchanged, so the first try is the plain name.
std::string numberedName(const std::string& path, int n, bool folder)
{
    if (n <= 1)
        return path;
    const auto slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    auto dot = folder ? std::string::npos : path.find_last_of('.');
    if (dot != std::string::npos && dot < nameStart)
        dot = std::string::npos;
    const std::string number = " (" + std::to_string(n) + ")";
    if (dot == std::string::npos)
        return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

PendingFile::~PendingFile()
{
    discard();
}

// Can be called any number of times. After a successful commit tempPath is empty, so the placed
// file is never unlinked.
void PendingFile::discard()
{
    if (fd >= 0)
    {
        ::close(fd);
        fd = -1;
    }
    if (!tempPath.empty())
    {
        ::unlink(tempPath.c_str());
        tempPath.clear();
    }
}

// Any earlier temporary is discarded first. O_EXCL never reuses an existing file; on EEXIST a new
// counter value is tried, up to 100 times.
bool PendingFile::open(const std::string& target, std::string& error)
{
    discard();
    targetPath = target;
    end = 0;
    const std::string folder = parentOf(target);
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string temp = temporaryName(folder);
        // Mode 0666: the user's umask gives the file the permissions of any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            tempPath = temp;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    // errno comes from the last open; if all 100 names were taken, the message reports the file as
    // existing.
    error = cannotWrite(target, describeErrno(errno));
    return false;
}

// end is the highest byte written so far, so going back to rewrite a header does not move where
// appends go.
bool PendingFile::write(const void* data, std::size_t size, std::string& error)
{
    return writeAt(end, data, size, error);
}

bool PendingFile::writeAt(std::uint64_t offset, const void* data, std::size_t size, std::string& error)
{
    if (fd < 0)
    {
        error = cannotWrite(targetPath, "the file is not open");
        return false;
    }
    if (!writeAll(fd, static_cast<const char*>(data), size, offset, true))
    {
        error = cannotWrite(targetPath, describeErrno(errno));
        return false;
    }
    end = std::max(end, offset + size);
    return true;
}

// The fail lambda discards before it returns, so the temporary is gone on every failed path.
Written PendingFile::commit(IfTaken ifTaken)
{
    Written w;
    auto fail = [&](const std::string& why) {
        discard();
        w.error = cannotWrite(targetPath, why);
        return w;
    };
    if (fd < 0)
        return fail("the file is not open");

    // The data reaches the disk before the name does: after a crash the name
    // holds the complete file or what it held before.
    if (::fsync(fd) != 0)
        return fail(describeErrno(errno));
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(describeErrno(errno));

    // rename replaces an existing file atomically. The folder check comes first so the error reads
    // "it is a folder" rather than the system's text.
    if (ifTaken == IfTaken::replace)
    {
        if (isFolder(targetPath))
            return fail("it is a folder");
        if (::rename(tempPath.c_str(), targetPath.c_str()) != 0)
            return fail(describeErrno(errno));
        tempPath.clear();
        w.ok = true;
        w.path = targetPath;
        return w;
    }

    // IfTaken::fail tries only the plain name; nextFree tries "name", "name (2)" and so on, up to
    // kMaxNumberedNames.
    const int tries = ifTaken == IfTaken::nextFree ? kMaxNumberedNames : 1;
    for (int n = 1; n <= tries; ++n)
    {
        const std::string name = numberedName(targetPath, n, false);
        const int e = placeWithoutReplacing(tempPath, name);
        if (e == 0)
        {
            tempPath.clear();
            w.ok = true;
            w.path = name;
            return w;
        }
        // Any error other than a taken name ends the search at once.
        if (e != EEXIST)
            return fail(describeErrno(e));
    }
    w = fail(ifTaken == IfTaken::fail ? "it already exists" : "no free name is left");
    // taken is set only in fail mode, where a taken name is the expected refusal rather than
    // exhausted numbers.
    w.taken = ifTaken == IfTaken::fail;
    return w;
}

// If open or write fails, w.error holds the reason and ok stays false; the local PendingFile's
// destructor deletes the temporary.
Written writeFile(const std::string& path, const void* data, std::size_t size, IfTaken ifTaken)
{
    PendingFile file;
    Written w;
    if (!file.open(path, w.error) || !file.write(data, size, w.error))
        return w;
    return file.commit(ifTaken);
}

// Walks each prefix ending before a slash. "/a/b/c" tries "", which is skipped, then "/a", "/a/b",
// and finally the whole path once find returns npos. created receives folders parent first.
bool makeFolders(const std::string& path, std::string& error, std::vector<std::string>* created)
{
    if (created != nullptr)
        created->clear();
    // Most calls find the folder there already: one look settles it.
    if (isFolder(path))
        return true;
    std::size_t pos = 0;
    while (pos != std::string::npos)
    {
        pos = path.find('/', pos + 1);
        const std::string prefix = path.substr(0, pos);
        if (prefix.empty() || prefix.back() == '/' || isFolder(prefix))
            continue;
        if (::mkdir(prefix.c_str(), 0777) == 0)
        {
            if (created != nullptr)
                created->push_back(prefix);
            continue;
        }
        const int e = errno;
        // Another writer made it first: what counts is that it is there.
        if (e == EEXIST && isFolder(prefix))
            continue;
        // EEXIST here, with no folder there, or ENOTDIR, means a file stands where a folder is
        // needed.
        error = "cannot create the folder " + path + ": "
                + (e == EEXIST || e == ENOTDIR ? prefix + " is not a folder" : describeErrno(e));
        return false;
    }
    return true;
}

// mkdir creates the folder or fails, in one step, so two exports started at once never get the
// same folder: "out/Kit", then "out/Kit (2)" and so on.
bool makeNewFolder(const std::string& path, std::string& made, std::string& error)
{
    for (int n = 1; n <= kMaxNumberedNames; ++n)
    {
        const std::string candidate = numberedName(path, n, true);
        if (::mkdir(candidate.c_str(), 0777) == 0)
        {
            made = candidate;
            return true;
        }
        if (errno != EEXIST)
        {
            error = "cannot create the folder " + candidate + ": " + describeErrno(errno);
            return false;
        }
    }
    error = "cannot create the folder " + path + ": no free name is left";
    return false;
}

// Syncing the folder makes its entries, such as a renamed file, last through a crash. Failures are
// ignored.
void syncFolder(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace
{

// Lists everything below folder: files (and links) in files, folders in
// folders, each folder after everything in it.
void listTree(const std::string& folder, std::vector<std::string>& files, std::vector<std::string>& folders)
{
    // All names are read before recursing, so each directory is closed before descending and at
    // most one is open at a time.
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(dir);
        for (const auto& name : names)
        {
            const std::string path = folder + "/" + name;
            struct stat st {};
            // lstat treats a link to a folder as a file, so the link is unlinked rather than
            // followed.
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                listTree(path, files, folders);
            else
                files.push_back(path);
        }
    }
    folders.push_back(folder);
}

} // namespace

// Returns true when nothing is at path afterwards; a path already missing counts as success.
bool removeAll(const std::string& path, int threads)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0;

    std::vector<std::string> files, folders;
    listTree(path, files, folders);
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        // Each fetch_add hands one index to exactly one thread, so every file is unlinked once.
        for (size_t i = next.fetch_add(1); i < files.size(); i = next.fetch_add(1))
            ::unlink(files[i].c_str());
    };
    std::vector<std::thread> helpers;
    // The calling thread is one of the workers: with threads = 4 and 2 files, wanted is 2 and one
    // helper starts. Zero files start no helper.
    const size_t wanted = std::min(files.size(), static_cast<size_t>(std::max(1, threads)));
    for (size_t t = 1; t < wanted; ++t)
    {
        try
        {
            helpers.emplace_back(work);
        }
        catch (const std::system_error&)
        {
            break; // the threads running take the rest
        }
    }
    work();
    for (auto& h : helpers)
        h.join();
    // listTree put each folder after its contents, so inner folders are empty before their
    // parents. Single rmdir results are ignored; the final lstat decides the result.
    for (const auto& f : folders)
        ::rmdir(f.c_str());
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

void removeEmptyFolders(const std::vector<std::string>& folders)
{
    // Reversed because makeFolders lists parents first, so the deepest folder is removed first and
    // its parent can then be empty.
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
        ::rmdir(f->c_str());
}

} // namespace kvfiles
