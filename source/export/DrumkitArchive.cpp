/*
 * Packs a folder into a gzip-compressed tar archive with libarchive. collect walks the folder into
 * a sorted, parent-first list of entries named from the folder itself down, so the archive opens
 * to one top folder. writeTarGz streams each entry's header and data through writeToSink into a
 * kvfiles::PendingFile. That file gets the archive's name only after libarchive has closed, and
 * never over an existing file. The thread runs in a UTF-8 locale for the whole write, and a
 * progress callback after each entry can stop it.
 */
#include "DrumkitArchive.h"

#include "files/SafeWrite.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

namespace kvexport
{

namespace
{

// Bytes read from a sample at a time, and handed to the compressor.
constexpr size_t kReadBuffer = 256 * 1024;

// One archive member. A file's size is read from disk only when its header is written.
struct Entry
{
    juce::File file;
    std::string name; // relative, "/"-separated, UTF-8
    bool folder = false;
};

// The walk is pre-order, so each folder's entry comes before its contents, and children are sorted
// so the archive's order is stable. Hidden children are skipped, but the top item always goes in.
// For example, Kit holding samples/a.wav gives "Kit", "Kit/samples", "Kit/samples/a.wav".
void collect(const juce::File& item, const std::string& name, std::vector<Entry>& entries)
{
    const bool folder = item.isDirectory();
    entries.push_back({ item, name, folder });
    if (!folder)
        return;
    auto children = item.findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false);
    children.sort();
    for (const auto& c : children)
        collect(c, name + "/" + c.getFileName().toStdString(), entries);
}

// This is libarchive's client data. error keeps the pending file's own reason, which libarchive
// only sees as a failed write.
struct Sink
{
    kvfiles::PendingFile file;
    std::string error;
};

// Returning -1 makes libarchive fail the current write call; returning length tells it every byte
// was taken.
la_ssize_t writeToSink(struct archive*, void* data, const void* buffer, size_t length)
{
    auto* sink = static_cast<Sink*>(data);
    if (!sink->file.write(buffer, length, sink->error))
        return -1;
    return static_cast<la_ssize_t>(length);
}

// libarchive turns names into the locale's character set for the ustar
// header and back; in the C locale, where names that are not ASCII have no
// such form, libarchive 3.6 crashes on them. This thread works in a UTF-8
// locale while it writes the archive; other threads keep theirs.
class ScopedUtf8Locale
{
public:
    // Only the LC_CTYPE category is set. If "C.UTF-8" is missing, utf8 stays null, the thread's
    // locale is left alone, and ok() is false.
    ScopedUtf8Locale() : utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr)))
    {
        if (utf8 != static_cast<locale_t>(nullptr))
            previous = ::uselocale(utf8);
    }
    // The previous locale is restored before utf8 is freed, since a locale must not be freed while
    // the thread still uses it.
    ~ScopedUtf8Locale()
    {
        if (utf8 != static_cast<locale_t>(nullptr))
        {
            ::uselocale(previous);
            ::freelocale(utf8);
        }
    }
    bool ok() const { return utf8 != static_cast<locale_t>(nullptr); }
    ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
    ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

private:
    locale_t utf8;
    locale_t previous = static_cast<locale_t>(nullptr);
};

bool isAscii(const std::string& s)
{
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

struct ArchiveFree
{
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree
{
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// Copies the file at path into the archive's current entry.
bool packData(struct archive* a, const juce::File& file, std::vector<char>& buffer, std::string& error)
{
    // O_CLOEXEC keeps the descriptor from passing into any process started meanwhile.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot read " + file.getFullPathName().toStdString() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = "cannot read " + file.getFullPathName().toStdString() + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A count other than n, short or negative, counts as failure.
        if (archive_write_data(a, buffer.data(), static_cast<size_t>(n)) != n)
        {
            error = archive_error_string(a) != nullptr ? archive_error_string(a) : "the archive refused the data";
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace

bool writeTarGz(const juce::File& folder, const juce::File& archive, juce::String& error, const PackProgress& progress)
{
    const std::string archivePath = archive.getFullPathName().toStdString();
    auto failWith = [&](const std::string& why) {
        error = "cannot write " + archive.getFullPathName() + ": " + juce::String(why);
        return false;
    };
    if (!folder.isDirectory())
        return failWith(folder.getFullPathName().toStdString() + " is not a folder");

    std::vector<Entry> entries;
    collect(folder, folder.getFileName().toStdString(), entries);
    // The locale lives until writeTarGz returns, covering every header and the close. Without it,
    // names that are not ASCII are refused here, before any file is opened.
    const ScopedUtf8Locale utf8;
    for (const auto& e : entries)
        if (!utf8.ok() && !isAscii(e.name))
            return failWith("no UTF-8 locale (C.UTF-8) to write the name " + e.name);

    Sink sink;
    std::string why;
    // The reason from open is passed on as it is, without the "cannot write" prefix that failWith
    // adds.
    if (!sink.file.open(archivePath, why))
    {
        error = juce::String(why);
        return false;
    }
    // a is declared after sink, so an early return frees libarchive before the pending file, which
    // is never committed then.
    std::unique_ptr<struct archive, ArchiveFree> a(archive_write_new());
    if (a == nullptr)
        return failWith("libarchive has no memory left");
    // pax_restricted: a ustar header for every entry whose name fits one, an
    // extended pax header only where needed, which every tar reader since
    // 2001 understands. gzip at its default level.
    if (archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK || archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK
        || archive_write_set_format_option(a.get(), "pax", "hdrcharset", "BINARY") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK
        || archive_write_open(a.get(), &sink, nullptr, writeToSink, nullptr) != ARCHIVE_OK)
        return failWith(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "libarchive failed");

    // Every entry gets the same modification time, the moment of export.
    const std::time_t now = std::time(nullptr);
    std::vector<char> buffer(kReadBuffer);
    const int total = static_cast<int>(entries.size());
    for (int i = 0; i < total; ++i)
    {
        const Entry& e = entries[static_cast<size_t>(i)];
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname_utf8(entry.get(), e.name.c_str());
        archive_entry_set_filetype(entry.get(), e.folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry.get(), e.folder ? 0755 : 0644);
        archive_entry_set_size(entry.get(), e.folder ? 0 : e.file.getSize());
        archive_entry_set_mtime(entry.get(), now, 0);
        // Warnings are accepted; only results below ARCHIVE_WARN stop the write.
        if (archive_write_header(a.get(), entry.get()) < ARCHIVE_WARN)
            return failWith(e.name + ": " + (archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "refused"));
        if (!e.folder && !packData(a.get(), e.file, buffer, why))
            return failWith(sink.error.empty() ? why : sink.error);
        // progress gets the count done and the total, for example 1/3, 2/3, 3/3; a false return
        // abandons the archive.
        if (progress && !progress(i + 1, total))
            return failWith("stopped");
    }
    // Closing flushes the compressor's remaining output and the tar end blocks through the sink,
    // so sink errors can surface here too.
    if (archive_write_close(a.get()) != ARCHIVE_OK)
        return failWith(sink.error.empty() ? std::string(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "libarchive failed")
                                           : sink.error);
    // libarchive is freed before the commit so nothing more is written to the pending file after
    // it is named.
    a.reset();
    // IfTaken::fail keeps an existing file of that name; the commit then fails with its reason.
    const auto written = sink.file.commit(kvfiles::IfTaken::fail);
    if (!written)
    {
        error = juce::String(written.error);
        return false;
    }
    return true;
}

} // namespace kvexport
