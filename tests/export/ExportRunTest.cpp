// The export functions as background jobs run them: names that two exports
// racing for them never share, progress and cancel (nothing left behind), the
// one round-robin rule of Export x8 and the sampler instruments, and kit names
// that are no plain folder names.

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "export/Renders.h"
#include "export/SamplerExport.h"
#include "export/AudioWriter.h"
#include "jobs/JobQueue.h"
#include "model/Presets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("korvane-export-run-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

kv::KitParams kit(const char* name)
{
    for (const auto& preset : kv::kitPresets())
        if (juce::String(preset.name) == name)
            return kv::presetParams(preset);
    ADD_FAILURE() << "no kit " << name;
    return kv::KitParams::defaults();
}

// Every file below folder (or folder itself, when it is a file), in name order.
std::vector<juce::File> filesOf(const juce::File& written)
{
    if (written.existsAsFile())
        return { written };
    auto files = written.findChildFiles(juce::File::findFiles, true);
    files.sort();
    return { files.begin(), files.end() };
}

// An export of a snapshot under the one kit name "Race", with a fixed stamp:
// what it wrote (a file or folder), or nothing.
using ExportFn = std::function<juce::File(const kv::KitParams&, const juce::File& root)>;
constexpr const char* kStamp = "20261213-101500";

struct RaceCase
{
    const char* name;
    ExportFn run;
};

std::vector<RaceCase> raceCases()
{
    kvexport::InstrumentOptions small;
    small.layers = 1;
    small.roundRobins = 2;
    small.normalize = false;
    return {
        { "single hit", [](const kv::KitParams& p, const juce::File& root) {
             return kvexport::exportHit(p, "Race", 1, 1, root, true, kStamp).written; } },
        { "round robin", [](const kv::KitParams& p, const juce::File& root) {
             return kvexport::exportHit(p, "Race", 2, 3, root, true, kStamp).written; } },
        { "kit", [](const kv::KitParams& p, const juce::File& root) {
             return kvexport::exportKit(p, "Race", root, false, kStamp).written; } },
        { "drag-out", [](const kv::KitParams& p, const juce::File& root) {
             return kvexport::exportDragOut(p, 4, root, true, kStamp).written; } },
        { "sampler instrument", [small](const kv::KitParams& p, const juce::File& root) {
             return kvexport::exportInstrument(p, "Race", kvexport::Format::sfz, small, root, kStamp).folder; } },
    };
}

} // namespace

// Two exports of one kit in the same second, on two threads, ask for the same
// names. Each must get names of its own, and neither may replace a file of
// the other. The two export different sounds under one kit name and stamp,
// so a file replaced by the other export shows in its bytes: each side's
// files must be byte for byte what the same export writes on its own.
TEST(ExportRace, TwoExportsOfOneKitInOneSecondKeepEveryFile)
{
    TempFolder t;
    const kv::KitParams sounds[2] = { kit("909"), kit("Trap") };
    constexpr int kRounds = 4;
    for (const auto& c : raceCases())
    {
        SCOPED_TRACE(c.name);
        // Each sound exported alone: what its files must hold.
        std::vector<juce::MemoryBlock> expected[2];
        for (int side = 0; side < 2; ++side)
        {
            const juce::File alone = c.run(sounds[side], t.dir.getChildFile(juce::String(c.name) + " alone " + juce::String(side)));
            ASSERT_TRUE(alone.exists());
            for (const auto& f : filesOf(alone))
            {
                juce::MemoryBlock bytes;
                ASSERT_TRUE(f.loadFileAsData(bytes));
                expected[side].push_back(bytes);
            }
        }
        for (int round = 0; round < kRounds; ++round)
        {
            const juce::File root = t.dir.getChildFile(juce::String(c.name) + " race " + juce::String(round));
            juce::File written[2];
            std::atomic<bool> go { false };
            std::thread other([&] {
                while (!go.load())
                    std::this_thread::yield();
                written[1] = c.run(sounds[1], root);
            });
            go.store(true);
            written[0] = c.run(sounds[0], root);
            other.join();

            ASSERT_TRUE(written[0].exists()) << "round " << round;
            ASSERT_TRUE(written[1].exists()) << "round " << round;
            EXPECT_NE(written[0], written[1]) << "round " << round << ": both wrote " << written[0].getFullPathName();
            for (int side = 0; side < 2; ++side)
            {
                const auto files = filesOf(written[side]);
                ASSERT_EQ(files.size(), expected[side].size()) << "round " << round << ", side " << side;
                for (size_t i = 0; i < files.size(); ++i)
                {
                    juce::MemoryBlock bytes;
                    ASSERT_TRUE(files[i].loadFileAsData(bytes));
                    EXPECT_TRUE(bytes == expected[side][i]) << files[i].getFullPathName() << " is not what side " << side << " wrote";
                }
            }
        }
    }
}

namespace
{

struct CancelCase
{
    const char* name;
    const char* text;  // the progress text
    double cancelAt;   // the progress at which to cancel
    std::function<bool(const juce::File& root, kvjobs::JobControl&)> run; // true: reported as cancelled
};

std::vector<CancelCase> cancelCases()
{
    kvexport::InstrumentOptions big;
    big.layers = 8;
    big.roundRobins = 8;
    kvexport::InstrumentOptions hydrogen;
    // With normalize, 2 x 176 renders come first, then 178 entries are packed:
    // at 0.75 the archive is being written.
    hydrogen.layers = 4;
    hydrogen.roundRobins = 4;
    const kv::KitParams p = kit("909");
    return {
        { "round robin", "Exporting Snare x200", 0.1, [p](const juce::File& root, kvjobs::JobControl& c) {
             const auto r = kvexport::exportHit(p, "909", 1, 200, root, true, kStamp, &c);
             return r.cancelled && !r.ok() && r.written == juce::File() && r.files.empty();
         } },
        { "SFZ, rendering for the peak", "Exporting SFZ instrument", 0.1, [p, big](const juce::File& root, kvjobs::JobControl& c) {
             const auto r = kvexport::exportInstrument(p, "909", kvexport::Format::sfz, big, root, kStamp, &c);
             return r.cancelled && !r.ok() && r.folder == juce::File();
         } },
        { "SFZ, writing", "Exporting SFZ instrument", 0.6, [p, big](const juce::File& root, kvjobs::JobControl& c) {
             const auto r = kvexport::exportInstrument(p, "909", kvexport::Format::sfz, big, root, kStamp, &c);
             return r.cancelled && !r.ok() && r.folder == juce::File();
         } },
        { "Hydrogen, packing", "Exporting Hydrogen drumkit", 0.75, [p, hydrogen](const juce::File& root, kvjobs::JobControl& c) {
             const auto r = kvexport::exportInstrument(p, "909", kvexport::Format::hydrogen, hydrogen, root, kStamp, &c);
             return r.cancelled && !r.ok() && r.folder == juce::File();
         } },
    };
}

} // namespace

// A cancelled export stops before it is done and takes back everything it
// wrote, down to the export root it made. How long it took to stop is
// recorded (as cancel_ms), not asserted: timing belongs to the benchmarks.
TEST(ExportCancel, StopsEarlyAndLeavesNothing)
{
    TempFolder t;
    for (const auto& c : cancelCases())
    {
        SCOPED_TRACE(c.name);
        const juce::File before = t.dir.getChildFile(c.name); // there before the export
        ASSERT_TRUE(before.createDirectory());
        const juce::File root = before.getChildFile("Korvane"); // made by the export
        kvjobs::JobControl control;
        std::atomic<bool> reportedCancelled { false };
        std::atomic<bool> done { false };
        std::thread job([&] {
            reportedCancelled.store(c.run(root, control));
            done.store(true);
        });
        const auto waitedFrom = std::chrono::steady_clock::now();
        while (!done.load() && control.progress().fraction < c.cancelAt
               && std::chrono::steady_clock::now() - waitedFrom < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto progressAtCancel = control.progress();
        EXPECT_EQ(progressAtCancel.text, c.text);
        const auto cancelledAt = std::chrono::steady_clock::now();
        control.cancel();
        job.join();
        const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cancelledAt).count();
        ::testing::Test::RecordProperty(std::string("cancel_ms_") + c.name, juce::String(took, 1).toStdString());

        EXPECT_TRUE(reportedCancelled.load());
        EXPECT_LT(control.progress().fraction, 1.0) << "the export ran to its end";
        EXPECT_FALSE(root.exists()) << "left behind: " << root.getFullPathName();
        EXPECT_TRUE(before.isDirectory()) << "the export removed a folder it had not made";
    }
}

TEST(ExportProgress, RisesToOneWithTheExportsText)
{
    TempFolder t;
    kvexport::InstrumentOptions o;
    o.layers = 2;
    o.roundRobins = 2;
    kvjobs::JobControl control;
    std::vector<double> seen;
    std::atomic<bool> done { false };
    std::thread job([&] {
        EXPECT_TRUE(kvexport::exportInstrument(kit("909"), "909", kvexport::Format::hydrogen, o, t.dir, kStamp, &control).ok());
        done.store(true);
    });
    while (!done.load())
    {
        seen.push_back(control.progress().fraction);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    job.join();
    seen.push_back(control.progress().fraction);
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_EQ(control.progress().fraction, 1.0);
    EXPECT_EQ(control.progress().text, "Exporting Hydrogen drumkit");

    kvjobs::JobControl single;
    EXPECT_TRUE(kvexport::exportKit(kit("909"), "909", t.dir, true, kStamp, &single).ok());
    EXPECT_EQ(single.progress().fraction, 1.0);
    EXPECT_EQ(single.progress().text, "Exporting the kit");
}

// An export's round robins are the same variations wherever they are made:
// Export x8's hits at full velocity (1 and 5) are, byte for byte, the
// sampler's round robins 1 and 5 of its top layer.
TEST(RoundRobins, ExportX8AndTheSamplerInstrumentsShareOneRule)
{
    TempFolder t;
    kv::KitParams p = kit("Lo-Fi Tape");
    p[kv::kHumanize] = 0.1f; // raised to 0.25 by both
    const auto x8 = kvexport::exportHit(p, "Lo-Fi Tape", static_cast<int>(kv::Inst::snare), 8, t.dir, false, kStamp);
    ASSERT_TRUE(x8.ok()) << x8.error;
    kvexport::InstrumentOptions o;
    o.layers = 1;
    o.roundRobins = 8;
    o.normalize = false;
    const auto sampler = kvexport::exportInstrument(p, "Lo-Fi Tape", kvexport::Format::sfz, o, t.dir, kStamp);
    ASSERT_TRUE(sampler.ok()) << sampler.error;
    for (int i : { 0, 4 })
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(kvexport::roundRobinVelocity(i), 1.0f);
        juce::MemoryBlock a, b;
        ASSERT_TRUE(x8.files[static_cast<size_t>(i)].loadFileAsData(a));
        ASSERT_TRUE(sampler.folder.getChildFile("samples/snare_v01_rr0" + juce::String(i + 1) + ".wav").loadFileAsData(b));
        EXPECT_TRUE(a == b);
    }
    // And they are variations: humanized, no two alike, none the single hit.
    const auto single = kvexport::renderSingle(p, static_cast<int>(kv::Inst::snare));
    const auto first = kvexport::renderVariation(p, static_cast<int>(kv::Inst::snare), 1.0f, 0);
    const auto second = kvexport::renderVariation(p, static_cast<int>(kv::Inst::snare), 1.0f, 1);
    EXPECT_NE(first.left, second.left);
    EXPECT_NE(first.left, single.left);
}

// A kit name may come from a state file a stranger sent; one that is no plain
// folder name exports into "Kit", never beside or above the export root.
TEST(ExportNames, KitNamesThatAreNoPlainFolderNamesExportIntoKit)
{
    TempFolder t;
    const juce::File root = t.dir.getChildFile("root");
    for (const char* name : { "..", ".", "~", "~user", ".hidden", "", "a\nb" })
    {
        SCOPED_TRACE(juce::String(name).quoted().toStdString());
        EXPECT_EQ(kvexport::kitFolderName(name), "Kit");
        const auto hit = kvexport::exportHit(kv::KitParams::defaults(), name, 0, 1, root, true, kStamp);
        ASSERT_TRUE(hit.ok()) << hit.error;
        EXPECT_EQ(hit.written.getParentDirectory(), root.getChildFile("Kit"));
    }
    EXPECT_EQ(t.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // the root alone
    EXPECT_EQ(kvexport::kitFolderName("Dusty 909"), "Dusty 909");
    EXPECT_EQ(kvexport::kitFolderName("v1.2"), "v1.2");
}
