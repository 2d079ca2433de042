// Exports of the processor's sound, as the app and the command line make
// them (the export module with the processor's snapshot, kit name and
// "normalize" switch), into a temporary export root: names and folders, the
// WAV format, normalisation, round-robin sets, the whole kit, and failures.

#include "ProcessorTestUtils.h"

#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "export/AudioWriter.h"

#include <functional>
#include <regex>

using namespace kvtest;

namespace
{

// The peak that every normalised export is checked against.
constexpr float kNormalisedPeak = 0.96605086f; // -0.3 dBFS
constexpr float kSampleTolerance = 1e-6f;       // a few steps of 24-bit quantisation
// Eight digits, a dash and six digits, inserted into file and folder patterns.
const std::string kStamp = R"(\d{8}-\d{6})";

bool matches(const juce::String& name, const std::string& pattern)
{
    // regex_match must match the whole name, so a suffix such as " (2)" fails unless the pattern
    // allows it.
    return std::regex_match(name.toStdString(), std::regex(pattern));
}

float stereoPeak(const Stereo& s)
{
    return std::max(peakOf(s.left), peakOf(s.right));
}

float maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float d = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        d = std::max(d, std::abs(a[i] - b[i]));
    return d;
}

kv::Rendered singleHitReference(KorvaneProcessor& proc, int inst)
{
    // The reference hit for one instrument, rendered at 48 kHz and velocity 1 from the processor's
    // current kit snapshot, with fixed remaining arguments.
    return kv::renderHit(proc.currentKitParams(), static_cast<kv::Inst>(inst), 48000.0f, 1.0f, 6.0f, false, 1);
}

// The stamp in a file or folder name made by an export, or "" when there is none.
std::string stampOf(const juce::String& name)
{
    std::smatch m;
    const std::string s = name.toStdString();
    // regex_search finds the stamp anywhere in the name, including before a " (n)" suffix.
    return std::regex_search(s, m, std::regex(kStamp)) ? m.str() : std::string();
}

struct ProcessorExport : ::testing::Test
{
    juce::File base;
    juce::File root;
    KorvaneProcessor proc;

    void SetUp() override
    {
        // A random 64-bit hex suffix gives each test its own folder under the temp directory.
        base = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getChildFile("korvane-export-test-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
        ASSERT_TRUE(base.createDirectory());
        root = base.getChildFile("Korvane"); // not there yet: exports create it
        // The root must be set before any export, since every helper reads it back through
        // getExportRoot.
        proc.setExportRoot(root);
    }

    // Deleting base removes the root and everything that the exports wrote.
    void TearDown() override { base.deleteRecursively(); }

    // The exports as the editor's buttons make them, now.
    juce::File exportHit(int inst, int count, const juce::String& stamp = kvexport::timeStamp())
    {
        // Passes the processor's current snapshot, kit name, root and normalise switch, and
        // returns the file or folder written, which is an empty File when the export fails.
        return kvexport::exportHit(proc.currentKitParams(), proc.currentKitName(), inst, count, proc.getExportRoot(),
                                   proc.normalizeExports(), stamp)
            .written;
    }
    juce::File exportKit(const juce::String& stamp = kvexport::timeStamp())
    {
        return kvexport::exportKit(proc.currentKitParams(), proc.currentKitName(), proc.getExportRoot(),
                                   proc.normalizeExports(), stamp)
            .written;
    }
    juce::File dragOut(int inst, const juce::String& stamp = kvexport::timeStamp())
    {
        // Drag-out takes no kit name; its files go to a "Dragged" folder under the root.
        return kvexport::exportDragOut(proc.currentKitParams(), inst, proc.getExportRoot(), proc.normalizeExports(), stamp)
            .written;
    }
    // A hit written as every export writes one: normalised when the switch is on.
    bool writeAsExported(const juce::File& file, const kv::Rendered& hit)
    {
        // With the switch on, the gain comes from the render's peak through normaliseGain; with it
        // off, the hit is written at gain 1, as rendered.
        const float gain = proc.normalizeExports() ? kvexport::normaliseGain(kvexport::peakOf(hit)) : 1.0f;
        return kvexport::writeAudio(file, hit, {}, gain);
    }

    std::unique_ptr<WavContents> readChecked(const juce::File& file)
    {
        auto wav = readWav(file);
        // EXPECT rather than ASSERT, so the failure is reported and nullptr goes back for the
        // caller's own ASSERT.
        EXPECT_NE(wav, nullptr) << file.getFullPathName();
        if (wav != nullptr)
        {
            // Every export is expected to be a 48 kHz, 24-bit stereo WAV.
            EXPECT_EQ(wav->sampleRate, 48000.0);
            EXPECT_EQ(wav->bitsPerSample, 24u);
            EXPECT_EQ(wav->numChannels, 2u);
        }
        return wav;
    }
};

} // namespace

TEST(ProcessorExportRoot, DefaultsToKorvaneInTheMusicFolder)
{
    KorvaneProcessor proc;
    EXPECT_EQ(proc.getExportRoot(),
              juce::File::getSpecialLocation(juce::File::userMusicDirectory).getChildFile("Korvane"));
}

TEST_F(ProcessorExport, SingleHitIsANormalisedStereo24BitWavInTheKitFolder)
{
    proc.setCurrentProgram(7); // "Trap"
    // Instrument 1 with count 1 gives a single file named "Snare".
    const juce::File file = exportHit(1, 1);

    ASSERT_TRUE(file.existsAsFile());
    EXPECT_TRUE(matches(file.getFileName(), "Snare " + kStamp + R"(\.wav)")) << file.getFileName();
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Trap");
    // The kit's folder sits directly under the root.
    EXPECT_EQ(file.getParentDirectory().getParentDirectory(), root);

    const auto wav = readChecked(file);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->length, static_cast<juce::int64>(singleHitReference(proc, 1).size()));
    EXPECT_NEAR(stereoPeak(wav->samples), kNormalisedPeak, kSampleTolerance);
}

TEST_F(ProcessorExport, WithoutNormalisingTheHitIsWrittenAsRendered)
{
    setPlain(proc, "normalize", 0.0f);
    // At -12 dB the hit stays well below full scale, so any scaling would show.
    setPlain(proc, "outGain", -12.0f); // well below full scale, so scaling would show
    const juce::File file = exportHit(0, 1);
    const auto wav = readChecked(file);
    ASSERT_NE(wav, nullptr);

    const kv::Rendered ref = singleHitReference(proc, 0);
    ASSERT_EQ(wav->length, static_cast<juce::int64>(ref.size()));
    EXPECT_LT(maxDifference(wav->samples.left, ref.left), kSampleTolerance);
    EXPECT_LT(maxDifference(wav->samples.right, ref.right), kSampleTolerance);
    // A peak below 0.5 shows the hit was not raised to the normalised peak.
    EXPECT_LT(stereoPeak(wav->samples), 0.5f);
}

TEST_F(ProcessorExport, CountDecidesBetweenOneFileAndARoundRobinFolder)
{
    // Counts of 1 or less, including 0 and negatives, give one file; 8 and 12 give a round-robin
    // folder.
    for (int count : { 0, 1, -3, 8, 12 })
    {
        SCOPED_TRACE("count " + std::to_string(count));
        const juce::File result = exportHit(1, count);
        ASSERT_TRUE(result.exists());
        EXPECT_EQ(result.getParentDirectory(), root.getChildFile("Default"));

        if (count <= 1)
        {
            EXPECT_TRUE(result.existsAsFile());
            // The optional " (n)" suffix allows for an earlier pass in the same second having
            // taken the plain name.
            EXPECT_TRUE(matches(result.getFileName(), "Snare " + kStamp + R"(( \(\d+\))?\.wav)")) << result.getFileName();
            continue;
        }

        EXPECT_TRUE(result.isDirectory());
        EXPECT_TRUE(matches(result.getFileName(), "Snare x" + std::to_string(count) + " " + kStamp + R"(( \(\d+\))?)"))
            << result.getFileName();
        const auto files = result.findChildFiles(juce::File::findFilesAndDirectories, false);
        // The folder holds exactly count entries and nothing else.
        EXPECT_EQ(files.size(), count);
        for (int i = 1; i <= count; ++i)
        {
            // Hits are numbered from 01 with two digits, so count 12 ends at "Snare 12.wav".
            const juce::File hit = result.getChildFile("Snare " + juce::String(i).paddedLeft('0', 2) + ".wav");
            EXPECT_TRUE(hit.existsAsFile()) << hit.getFileName();
        }
    }
}

TEST_F(ProcessorExport, RoundRobinHitsVaryVelocityHumanizeAndSeed)
{
    struct Case
    {
        float humanize;
        // The humanize the export renders with: 0.6 is kept, while 0.1 is raised to 0.25.
        float rendered; // at least 0.25
    };
    for (const auto& c : { Case { 0.6f, 0.6f }, Case { 0.1f, 0.25f } })
    {
        SCOPED_TRACE("humanize " + std::to_string(c.humanize));
        // Normalising is off so that files can be compared sample by sample with raw renders.
        setPlain(proc, "normalize", 0.0f);
        setPlain(proc, "humanize", c.humanize);
        const juce::File folder = exportHit(1, 8);
        ASSERT_TRUE(folder.isDirectory());

        kv::KitParams snapshot = proc.currentKitParams();
        ASSERT_NEAR(snapshot[kv::kHumanize], c.humanize, 1e-6f);
        // The reference snapshot gets the humanize that the export actually used.
        snapshot[kv::kHumanize] = c.rendered;
        // Files 01 and 05 at full velocity, 04 and 08 at three quarters.
        const float velocities[] = { 1.0f, 11.0f / 12.0f, 5.0f / 6.0f, 0.75f, 1.0f, 11.0f / 12.0f, 5.0f / 6.0f, 0.75f };
        for (int i = 0; i < 8; ++i)
        {
            const auto wav = readChecked(folder.getChildFile("Snare 0" + juce::String(i + 1) + ".wav"));
            ASSERT_NE(wav, nullptr);
            // Velocities step down by 1/12 and repeat every four hits, and seeds run from 2 for
            // hit 1 to 9 for hit 8.
            const kv::Rendered ref = kv::renderHit(snapshot, kv::Inst::snare, 48000.0f, velocities[i], 6.0f, true,
                                                   static_cast<unsigned>(i + 2));
            ASSERT_EQ(wav->length, static_cast<juce::int64>(ref.size())) << "hit " << i + 1;
            EXPECT_LT(maxDifference(wav->samples.left, ref.left), kSampleTolerance) << "hit " << i + 1;
            EXPECT_LT(maxDifference(wav->samples.right, ref.right), kSampleTolerance) << "hit " << i + 1;
        }
    }
}

TEST_F(ProcessorExport, ExportedHitsAreNormalisedOnlyWhenAudible)
{
    auto constant = [](size_t n, float value) {
        kv::Rendered r;
        r.left.assign(n, value);
        // The right channel is minus half the left, so the left carries the peak.
        r.right.assign(n, -value * 0.5f);
        return r;
    };
    struct Case
    {
        const char* name;
        bool normalize;
        kv::Rendered hit;
        float expectedPeak;
    };
    // 0.5 is raised to the normalised peak, while 0.00005 counts as silent and is left as it is.
    // 1.5 without normalising is clipped to 1.0, and an empty render gives a file of length 0.
    const Case cases[] = {
        { "half scale, normalised", true, constant(1000, 0.5f), kNormalisedPeak },
        { "silent, normalised", true, constant(1000, 0.00005f), 0.00005f },
        { "half scale, as rendered", false, constant(1000, 0.5f), 0.5f },
        { "over full scale, clipped", false, constant(1000, 1.5f), 1.0f },
        { "empty", true, kv::Rendered(), 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPlain(proc, "normalize", c.normalize ? 1.0f : 0.0f);
        // None of these nested folders exist yet; the write has to create them.
        const juce::File file = root.getChildFile("made/by/writeWav").getChildFile(juce::String(c.name) + ".wav");
        EXPECT_TRUE(writeAsExported(file, c.hit));
        const auto wav = readChecked(file);
        ASSERT_NE(wav, nullptr);
        EXPECT_EQ(wav->length, static_cast<juce::int64>(c.hit.size()));
        EXPECT_NEAR(stereoPeak(wav->samples), c.expectedPeak, 2e-6f);
    }

    // An existing file of the same name is replaced, not appended to.
    const juce::File file = root.getChildFile("replace.wav");
    ASSERT_TRUE(writeAsExported(file, constant(5000, 0.1f)));
    // 5000 samples and then 10 are written to the same file, and only the 10 may remain.
    ASSERT_TRUE(writeAsExported(file, constant(10, 0.1f)));
    const auto wav = readChecked(file);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->length, 10);
}

TEST_F(ProcessorExport, KitExportWritesSixFilesIntoANewFolder)
{
    const juce::File folder = exportKit();
    ASSERT_TRUE(folder.isDirectory());
    EXPECT_EQ(folder.getParentDirectory(), root);
    // The kit export makes "<kit> Kit <stamp>" directly under the root.
    EXPECT_TRUE(matches(folder.getFileName(), "Default Kit " + kStamp)) << folder.getFileName();

    // Named in instrument order, so names[k] belongs to instrument k.
    const char* names[] = { "1 Kick.wav", "2 Snare.wav", "3 Clap.wav", "4 Tom.wav", "5 Closed Hat.wav", "6 Open Hat.wav" };
    EXPECT_EQ(folder.findChildFiles(juce::File::findFilesAndDirectories, false).size(), 6);
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto wav = readChecked(folder.getChildFile(names[k]));
        ASSERT_NE(wav, nullptr) << names[k];
        EXPECT_EQ(wav->length, static_cast<juce::int64>(singleHitReference(proc, k).size())) << names[k];
        EXPECT_NEAR(stereoPeak(wav->samples), kNormalisedPeak, kSampleTolerance) << names[k];
    }
}

// A state's program number outside the kit table restores as the nearest kit,
// so the exports go to a folder named after a kit that exists.
TEST_F(ProcessorExport, ProgramOutOfRangeExportsToTheNearestKit)
{
    // Program 42 lies outside the kit table.
    setProgramNumber(proc, 42, 8);
    EXPECT_EQ(exportHit(4, 1).getParentDirectory(), root.getChildFile("Industrial"));
    EXPECT_TRUE(matches(exportKit().getFileName(), "Industrial Kit " + kStamp));
}

TEST_F(ProcessorExport, UnwritableRootGivesEmptyResults)
{
    // A regular file where a folder would have to be: nothing below it can be created.
    const juce::File blocker = base.getChildFile("not a folder");
    // A regular file stands where the root's parent folder would have to be.
    ASSERT_TRUE(blocker.replaceWithText("x"));
    proc.setExportRoot(blocker.getChildFile("Korvane"));

    // Each export returns an empty File instead of throwing.
    EXPECT_EQ(exportHit(0, 1), juce::File());
    EXPECT_EQ(exportHit(0, 8), juce::File());
    EXPECT_EQ(exportKit(), juce::File());
    EXPECT_FALSE(writeAsExported(blocker.getChildFile("a.wav"), singleHitReference(proc, 0)));
    // The blocking file is left in place.
    EXPECT_TRUE(blocker.existsAsFile());
}

TEST_F(ProcessorExport, WriteWavOntoAFolderFails)
{
    const juce::File folder = root.getChildFile("a folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    EXPECT_FALSE(writeAsExported(folder, singleHitReference(proc, 0)));
    // The folder is neither replaced nor removed.
    EXPECT_TRUE(folder.isDirectory());
}

TEST_F(ProcessorExport, ExistingNamesGetTheNextFreeName)
{
    // A fixed stamp makes the expected names predictable.
    const juce::String stamp = "20261213-101500";
    const juce::File file = root.getChildFile("Default/Snare " + stamp + ".wav");
    const juce::File folder = root.getChildFile("Default/Snare x8 " + stamp);
    ASSERT_TRUE(file.create());
    ASSERT_TRUE(folder.createDirectory());
    // "(2)" is the first free name; the next export finds it taken and uses "(3)".
    EXPECT_EQ(exportHit(1, 1, stamp).getFileName(), "Snare " + stamp + " (2).wav");
    EXPECT_EQ(exportHit(1, 1, stamp).getFileName(), "Snare " + stamp + " (3).wav");
    // The folder name is numbered on its own, so it gets "(2)" even though the file names already
    // reached "(3)".
    EXPECT_EQ(exportHit(1, 8, stamp).getFileName(), "Snare x8 " + stamp + " (2)");
    // The file and folder already there are not written into.
    EXPECT_EQ(file.getSize(), 0); // what was there is as it was
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    // A dot in a folder's name starts no extension.
    proc.setCurrentKitName("v1.2");
    ASSERT_TRUE(root.getChildFile("v1.2 Kit " + stamp).createDirectory());
    // The suffix goes at the end of the name, not before ".2".
    EXPECT_EQ(exportKit(stamp).getFileName(), "v1.2 Kit " + stamp + " (2)");
}

TEST_F(ProcessorExport, RepeatedExportsKeepEveryFile)
{
    struct Case
    {
        const char* name;
        std::function<juce::File()> exportOnce;
    };
    const Case cases[] = {
        { "single hit", [&] { return exportHit(2, 1); } },
        { "round robin", [&] { return exportHit(2, 2); } },
        { "kit", [&] { return exportKit(); } },
        { "drag-out", [&] { return dragOut(4); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File first = c.exportOnce();
        const juce::File second = c.exportOnce();
        ASSERT_TRUE(first.exists());
        ASSERT_TRUE(second.exists());
        EXPECT_NE(first, second);
        // Within the same second the second one carries the next free number.
        if (stampOf(first.getFileName()) == stampOf(second.getFileName()))
        {
            EXPECT_TRUE(second.getFileNameWithoutExtension().endsWith(" (2)")) << second.getFileName();
        }
    }
}

TEST_F(ProcessorExport, DragOutFileIsNamedAfterTheInstrument)
{
    const juce::File file = dragOut(4);
    // Drag-outs go to a "Dragged" folder and are named after the instrument rather than the kit.
    EXPECT_EQ(file.getParentDirectory(), root.getChildFile("Dragged"));
    EXPECT_TRUE(matches(file.getFileName(), "Closed Hat " + kStamp + R"(\.wav)")) << file.getFileName();
    const auto wav = readChecked(file);
    ASSERT_NE(wav, nullptr);
    EXPECT_EQ(wav->length, static_cast<juce::int64>(singleHitReference(proc, 4).size()));
    EXPECT_NEAR(stereoPeak(wav->samples), kNormalisedPeak, kSampleTolerance);
}
