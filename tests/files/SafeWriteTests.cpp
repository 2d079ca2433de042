// The one writer of finished files: whole or absent, never replacing what it
// must not, and names that two writers racing for them never share.

#include "files/SafeWrite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

// The folder name combines the process id and this object's address, so separate test processes do
// not collide. The destructor swallows removal errors.
struct TempDir
{
    fs::path path = fs::temp_directory_path() / ("korvane-safe-write-" + std::to_string(::getpid()) + "-"
                                                 + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(path); }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Joins a name onto the folder and returns a string, the form that writeFile takes and
    // Written::path is compared against.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// Reads a whole file in binary. A file that cannot be opened yields an empty string.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Passes the text's bytes and length, so no terminator is written.
kvfiles::Written write(const std::string& path, const std::string& text, kvfiles::IfTaken ifTaken)
{
    return kvfiles::writeFile(path, text.data(), text.size(), ifTaken);
}

// Every entry of a folder, hidden ones included.
std::set<std::string> entries(const fs::path& folder)
{
    // The iteration is not recursive. It is used to catch hidden staging files left beside a
    // target.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

} // namespace

// Number 1 returns the path unchanged. For a file, " (n)" goes before the extension of the last
// path part only: in "/a.b/readme" the dot is in the folder, so the suffix goes at the end. A
// folder always gets the suffix at the end, even with a dot in its name, as in "v1.2 Kit".
TEST(SafeWrite, NumberedNamesGoBeforeAFilesExtensionAndAfterAFoldersName)
{
    struct Case
    {
        std::string path;
        int n;
        bool folder;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { "/a/Snare 20261213-101500.wav", 2, false, "/a/Snare 20261213-101500 (2).wav" },
        { "/a/Snare 20261213-101500.wav", 13, false, "/a/Snare 20261213-101500 (13).wav" },
        { "/a/Snare 20261213-101500.wav", 1, false, "/a/Snare 20261213-101500.wav" },
        { "/a/Snare x8 20261213-101500", 2, true, "/a/Snare x8 20261213-101500 (2)" },
        { "/a/v1.2 Kit 20261213-101500", 2, true, "/a/v1.2 Kit 20261213-101500 (2)" },
        { "/a.b/readme", 3, false, "/a.b/readme (3)" },
        { "kit.korvane", 2, false, "kit (2).korvane" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kvfiles::numberedName(c.path, c.n, c.folder), c.expected) << c.path << " " << c.n;
}

TEST(SafeWrite, PlacesAFinishedFileAsAskedAndOnlyThen)
{
    using kvfiles::IfTaken;
    struct Case
    {
        const char* what;
        const char* existing;     // "file", "folder" or nothing
        IfTaken ifTaken;
        bool ok;
        const char* writtenName;  // where the new text must be
        const char* oldText;      // what the existing file must still hold, if anything
    };
    const std::vector<Case> cases = {
        { "a free name", nullptr, IfTaken::fail, true, "a.txt", nullptr },
        { "a file replaced", "file", IfTaken::replace, true, "a.txt", nullptr },
        { "a file kept", "file", IfTaken::fail, false, nullptr, "old" },
        { "a file kept, the next name taken", "file", IfTaken::nextFree, true, "a (2).txt", "old" },
        { "a folder is never replaced", "folder", IfTaken::replace, false, nullptr, nullptr },
        { "a folder kept, the next name taken", "folder", IfTaken::nextFree, true, "a (2).txt", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so earlier cases leave nothing behind.
        TempDir t;
        const std::string target = t / "a.txt";
        if (c.existing != nullptr && std::string(c.existing) == "file")
            put(target, "old");
        if (c.existing != nullptr && std::string(c.existing) == "folder")
            fs::create_directory(target);

        const auto w = write(target, "new text", c.ifTaken);
        EXPECT_EQ(w.ok, c.ok) << w.error;
        if (c.writtenName != nullptr)
        {
            EXPECT_EQ(w.path, t / c.writtenName);
            EXPECT_EQ(contents(t / c.writtenName), "new text");
        }
        else
        {
            // When nothing is written, the error must name the requested path.
            EXPECT_TRUE(w.error.find(target) != std::string::npos) << w.error;
        }
        if (c.oldText != nullptr)
        {
            EXPECT_EQ(contents(target), c.oldText);
        }
        if (c.existing != nullptr && std::string(c.existing) == "folder")
        {
            EXPECT_TRUE(fs::is_directory(target));
        }
        // taken is true only when an existing file blocked IfTaken::fail. A folder refused under
        // replace fails without being reported as taken.
        EXPECT_EQ(w.taken, c.existing != nullptr && std::string(c.existing) == "file" && c.ifTaken == IfTaken::fail);

        // No hidden file is left behind, whatever happened.
        for (const auto& name : entries(t.path))
        {
            // Any name starting with a dot would be a staging file that was never committed or
            // removed.
            EXPECT_NE(name.front(), '.') << name;
        }
    }
}

TEST(SafeWrite, AFileNeverCommittedLeavesNothingAndTheTargetAsItWas)
{
    TempDir t;
    const std::string target = t / "kit.korvane";
    put(target, "the kit before");
    {
        kvfiles::PendingFile file;
        std::string error;
        ASSERT_TRUE(file.open(target, error)) << error;
        ASSERT_TRUE(file.write("half a kit", 10, error)) << error;
        // Mid-write the directory holds the target and one staging entry. Once the PendingFile is
        // destroyed, only the target remains, unchanged.
        EXPECT_EQ(entries(t.path).size(), 2u); // the target and the hidden file
    }
    EXPECT_EQ(entries(t.path), std::set<std::string> { "kit.korvane" });
    EXPECT_EQ(contents(target), "the kit before");

    // A folder that does not exist: nothing can be opened there.
    kvfiles::PendingFile nowhere;
    std::string error;
    // open fails when the parent folder does not exist, and the error quotes the requested path.
    EXPECT_FALSE(nowhere.open(t / "missing/kit.korvane", error));
    EXPECT_NE(error.find("missing/kit.korvane"), std::string::npos) << error;
}

TEST(SafeWrite, WritesAtOffsetsForHeadersWrittenLast)
{
    TempDir t;
    kvfiles::PendingFile file;
    std::string error;
    ASSERT_TRUE(file.open(t / "f.bin", error));
    ASSERT_TRUE(file.write("....data", 8, error));
    // writeAt(0) overwrites the four dots. The following write appends after byte 8, the furthest
    // byte written so far, not after the header. This gives "HEAD" + "data" + "+" = "HEADdata+".
    ASSERT_TRUE(file.writeAt(0, "HEAD", 4, error));
    ASSERT_TRUE(file.write("+", 1, error)); // appends after the furthest byte
    const auto w = file.commit(kvfiles::IfTaken::fail);
    ASSERT_TRUE(w.ok) << w.error;
    EXPECT_EQ(contents(w.path), "HEADdata+");
}

// Two exports of one kit in the same second ask for the same names: each
// must get names of its own, and neither file may replace the other.
TEST(SafeWrite, WritersRacingForOneNameEachGetTheirOwn)
{
    // Twenty rounds of eight threads make it likely that calls really overlap.
    constexpr int kWriters = 8;
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round)
    {
        TempDir t;
        const std::string target = t / "Snare 20261213-101500.wav";
        std::vector<kvfiles::Written> results(kWriters);
        std::vector<std::string> folders(kWriters);
        std::atomic<bool> go { false };
        std::vector<std::thread> threads;
        for (int i = 0; i < kWriters; ++i)
            threads.emplace_back([&, i] {
                // Every thread spins until go is set, so all of them start together rather than
                // one by one as they are created.
                while (!go.load())
                    std::this_thread::yield();
                results[static_cast<size_t>(i)] = write(target, "writer " + std::to_string(i), kvfiles::IfTaken::nextFree);
                std::string error;
                EXPECT_TRUE(kvfiles::makeNewFolder(t / "Snare x8 20261213-101500", folders[static_cast<size_t>(i)], error))
                    << error;
            });
        go.store(true);
        for (auto& th : threads)
            th.join();

        std::set<std::string> files, madeFolders;
        for (int i = 0; i < kWriters; ++i)
        {
            const auto& w = results[static_cast<size_t>(i)];
            ASSERT_TRUE(w.ok) << w.error;
            files.insert(w.path);
            madeFolders.insert(folders[static_cast<size_t>(i)]);
            // Each file still holds what its own writer wrote.
            EXPECT_EQ(contents(w.path), "writer " + std::to_string(i));
        }
        // Eight distinct paths and eight distinct folders mean no two writers shared a name,
        // whether or not the calls overlapped.
        EXPECT_EQ(files.size(), static_cast<size_t>(kWriters));
        EXPECT_EQ(madeFolders.size(), static_cast<size_t>(kWriters));
        EXPECT_TRUE(files.count(target) == 1);
        // Both the base name and the eighth name, " (8)", must be among those given out.
        EXPECT_TRUE(files.count(t / "Snare 20261213-101500 (8).wav") == 1);
        EXPECT_TRUE(madeFolders.count(t / "Snare x8 20261213-101500 (8)") == 1);
        // Eight files plus eight folders and nothing else, so no staging file survives the race.
        EXPECT_EQ(entries(t.path).size(), static_cast<size_t>(2 * kWriters)); // nothing hidden left
    }
}

// There is no start flag here, so the threads begin as they are created. Exactly one must succeed,
// and every loser must report taken rather than some other failure.
TEST(SafeWrite, OfWritersThatMustNotReplaceExactlyOneWins)
{
    constexpr int kWriters = 6;
    TempDir t;
    const std::string target = t / "Dusty 909.korvane";
    std::vector<kvfiles::Written> results(kWriters);
    std::vector<std::thread> threads;
    for (int i = 0; i < kWriters; ++i)
        threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = write(target, "kit " + std::to_string(i), kvfiles::IfTaken::fail); });
    for (auto& th : threads)
        th.join();
    int winners = 0;
    for (int i = 0; i < kWriters; ++i)
    {
        const auto& w = results[static_cast<size_t>(i)];
        if (w.ok)
        {
            ++winners;
            // The only file holds the winner's own text, so no loser replaced it afterwards.
            EXPECT_EQ(contents(target), "kit " + std::to_string(i));
        }
        else
        {
            EXPECT_TRUE(w.taken) << w.error;
        }
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(entries(t.path).size(), 1u);
}

TEST(SafeWrite, FoldersMadeTogetherByManyThreadsAndUndoneAgain)
{
    TempDir t;
    constexpr int kThreads = 8;
    // Three levels below the temporary folder, none of which exist before the threads start.
    const std::string deep = t / "Korvane/909/Clap x8 20261213-101500";
    std::vector<std::vector<std::string>> created(kThreads);
    std::vector<int> ok(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            std::string error;
            // Each call records only the folders it created itself.
            ok[static_cast<size_t>(i)] = kvfiles::makeFolders(deep, error, &created[static_cast<size_t>(i)]) ? 1 : 0;
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> madeBySomeone;
    for (int i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(ok[static_cast<size_t>(i)], 1);
        for (const auto& f : created[static_cast<size_t>(i)])
        {
            // A folder claimed by two threads would mean that both reported creating it.
            EXPECT_TRUE(madeBySomeone.insert(f).second) << f << " made twice";
        }
    }
    EXPECT_TRUE(fs::is_directory(deep));
    // All three levels are accounted for, each by exactly one thread.
    EXPECT_EQ(madeBySomeone.size(), 3u);

    // A file where a folder must be.
    put(t / "blocker", "x");
    std::string error;
    std::vector<std::string> none;
    // The error names the part that is a file, and nothing is recorded as created.
    EXPECT_FALSE(kvfiles::makeFolders(t / "blocker/909", error, &none));
    EXPECT_NE(error.find("blocker is not a folder"), std::string::npos) << error;
    EXPECT_TRUE(none.empty());

    // Undoing: empty folders go, one that holds something stays.
    std::vector<std::string> made;
    ASSERT_TRUE(kvfiles::makeFolders(t / "x/y/z", error, &made));
    ASSERT_EQ(made.size(), 3u);
    put(t / "x/keep.txt", "k");
    // x holds keep.txt, so it stays. z is removed, and then y, which is empty once z is gone.
    kvfiles::removeEmptyFolders(made);
    EXPECT_FALSE(fs::exists(t / "x/y"));
    EXPECT_TRUE(fs::exists(t / "x/keep.txt"));
}

TEST(SafeWrite, RemovingATreeNeverFollowsALinkOutOfIt)
{
    TempDir t;
    fs::create_directories(t / "outside");
    put(t / "outside/precious.wav", "p");
    fs::create_directories(t / "export/samples");
    put(t / "export/samples/a.wav", "a");
    fs::create_directory_symlink(t / "outside", t / "export/link");
    // The link inside the tree is removed as a link: the folder it points to and its file survive.
    EXPECT_TRUE(kvfiles::removeAll(t / "export"));
    EXPECT_FALSE(fs::exists(t / "export"));
    EXPECT_EQ(contents(t / "outside/precious.wav"), "p");
    // A path that does not exist counts as already removed, so the call returns true.
    EXPECT_TRUE(kvfiles::removeAll(t / "never there"));
}
