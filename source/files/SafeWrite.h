#pragma once
// Writing finished files, and taking names that nobody else may take: the one
// writer behind every file Korvane writes whole (WAV files, sampler texts and
// archives, saved states, user kits) and the folders exports make.
//
// A file is written to a new hidden file beside its target, flushed to disk
// (fsync) and only then given its name, so a file under its real name is
// always complete: a failure or a crash leaves the target as it was. Whether
// an existing entry of that name may be replaced is the caller's choice, and
// where it may not, the file system decides, not an earlier look: the name is
// taken with renameat2(RENAME_NOREPLACE) (or link and unlink where that is not
// supported), which fails when anything holds the name by then. Folders are
// made with mkdir, which fails the same way. Two writers racing for one name
// therefore never share it, and neither replaces what the other wrote.
//
// Threads: any but the audio thread (everything here does file I/O); several
// threads may write, and make the same folders, at once. A PendingFile is used
// by one thread at a time. Standard library and POSIX.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvfiles
{

// What becomes of a finished file whose name is taken.
enum class IfTaken
{
    replace,  // the file replaces what is there (a file or a link; never a folder)
    fail,     // the write fails and what is there stays
    nextFree  // the file takes the first free name of numberedName(path, 2), (3), ...
};

// Where a file went, or why it did not.
struct Written
{
    bool ok = false;
    bool taken = false; // IfTaken::fail found the name taken
    std::string path;   // the file's name once written
    std::string error;  // "cannot write <path>: <reason>"
    explicit operator bool() const { return ok; }
};

// The n-th name of path (n >= 2): "Snare 20261213-101500 (2).wav" for a file,
// the number before its extension; a folder's name is taken whole, a dot in it
// starts no extension ("v1.2 Kit 20261213-101500 (2)"). n <= 1 gives path.
std::string numberedName(const std::string& path, int n, bool folder);

// A file being written. open() makes a new hidden file in the target's folder
// (which must exist); write() and writeAt() fill it; commit() flushes it to
// disk, closes it and gives it its name as ifTaken says. Until then the
// target is untouched, and a PendingFile destroyed without a successful
// commit removes its hidden file.
class PendingFile
{
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool open(const std::string& target, std::string& error);
    // Appends at the end of what was written so far.
    bool write(const void* data, std::size_t size, std::string& error);
    // Writes at offset, extending the file as needed.
    bool writeAt(std::uint64_t offset, const void* data, std::size_t size, std::string& error);
    Written commit(IfTaken ifTaken);
    // Removes the hidden file now; the target stays as it was.
    void discard();

    const std::string& target() const { return targetPath; }

private:
    int fd = -1;
    std::uint64_t end = 0;
    std::string targetPath;
    std::string tempPath;
};

// The whole file in one call: open, write, commit.
Written writeFile(const std::string& path, const void* data, std::size_t size, IfTaken ifTaken);

// Gives the file or folder at from the name to, in the same file system, only
// when nothing holds that name, as a finished file takes its name (a folder
// where RENAME_NOREPLACE is missing takes the name by mkdir, then replaces
// that empty folder). False with the reason in error; taken, when given, tells
// that the name was taken.
bool moveNoReplace(const std::string& from, const std::string& to, std::string& error, bool* taken = nullptr);

// Makes the folder path and every missing folder above it. A folder that
// another thread or process makes at the same moment counts as made. created,
// when given, receives the folders this call made, outermost first.
bool makeFolders(const std::string& path, std::string& error, std::vector<std::string>* created = nullptr);

// Makes a new, empty folder at path, or where path is taken at the first free
// numberedName(path, n, true), and returns it in made. The parent must exist.
bool makeNewFolder(const std::string& path, std::string& made, std::string& error);

// Flushes a folder's entries (names just given in it) to disk. A failure here
// loses nothing that is not lost anyway, so it is not reported.
void syncFolder(const std::string& path);

// Removes path and everything below it, never following a link. True when
// nothing of it is left. threads > 1 removes files on that many threads at
// once: a file system that returns a freed file's blocks to the device as it
// removes it (online discard) takes milliseconds per file, and does several
// side by side.
bool removeAll(const std::string& path, int threads = 1);

// Removes each folder that is empty, innermost first (folders as makeFolders
// lists them); one that holds anything stays.
void removeEmptyFolders(const std::vector<std::string>& folders);

} // namespace kvfiles
