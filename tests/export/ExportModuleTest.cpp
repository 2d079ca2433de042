// The export module on its own: velocity layers, the kit's sounds, the
// sampler files' texts, the WAV writer, parallel jobs, and a whole instrument
// written into a temporary folder.

#include "export/ExportNames.h"
#include "jobs/Parallel.h"
#include "export/SamplerExport.h"
#include "export/AudioWriter.h"
#include "model/NoteMap.h"
#include "processor/PluginProcessor.h"
#include "render/ExportSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <vector>

namespace
{

// Gives each test a uniquely named folder under the system temp directory, made on construction
// and deleted with everything in it on destruction. A failing ASSERT returns from the test, so the
// destructor still clears its files. The random 64-bit hex suffix keeps concurrent test runs from
// sharing a folder.
struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("korvane-export-module-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// Builds n frames with the left channel at value and the right at its negation, so a reader that
// swaps or merges the channels is caught. For example, constant(1000, 0.25f) written with gain 2
// must read back as 0.5 on the left and -0.5 on the right.
kv::Rendered constant(size_t n, float value)
{
    kv::Rendered r;
    r.left.assign(n, value);
    r.right.assign(n, -value);
    return r;
}

} // namespace

// For each count, the layers must tile velocities 1 to 127 with no gap or overlap: each starts one
// above the previous layer's top. Each layer plays at its top velocity divided by 127.
TEST(VelocityLayers, CoverEveryVelocityOnceSoftestFirst)
{
    for (int count : { 1, 2, 4, 7, 16 })
    {
        SCOPED_TRACE("layers " + std::to_string(count));
        const auto layers = kvexport::velocityLayers(count);
        ASSERT_EQ(static_cast<int>(layers.size()), count);
        EXPECT_EQ(layers.front().lowVelocity, 1);
        EXPECT_EQ(layers.back().highVelocity, 127);
        EXPECT_FLOAT_EQ(layers.back().velocity, 1.0f); // velocity 127 plays a full hit
        for (size_t j = 0; j < layers.size(); ++j)
        {
            EXPECT_LE(layers[j].lowVelocity, layers[j].highVelocity);
            // A layer whose top is 63 plays at 63/127, about 0.496.
            EXPECT_FLOAT_EQ(layers[j].velocity, static_cast<float>(layers[j].highVelocity) / 127.0f);
            if (j > 0)
            {
                EXPECT_EQ(layers[j].lowVelocity, layers[j - 1].highVelocity + 1);
            }
        }
    }
    // Four layers have tops 31, 63, 95 and 127, so the first spans 31 velocities (1 to 31) and
    // each of the others spans 32.
    const auto four = kvexport::velocityLayers(4);
    EXPECT_EQ(four[0].highVelocity, 31);
    EXPECT_EQ(four[1].highVelocity, 63);
    EXPECT_EQ(four[2].highVelocity, 95);
}

// Each mapped note must belong to exactly one source, whose instrument and semitone offset match
// what noteMap gives for that note. Stems must be distinct, and the notes together must be exactly
// kMappedNotes.
TEST(KitSources, EveryMappedNotePlaysItsDrumAtItsPitch)
{
    const auto sources = kvexport::kitSources();
    ASSERT_EQ(sources.size(), 11u); // five drums and the tom at six pitches
    std::set<int> seen;
    std::set<std::string> stems;
    for (const auto& s : sources)
    {
        stems.insert(s.stem.toStdString());
        for (int note : s.notes)
        {
            // std::set::insert reports false for a value already present, which catches a note
            // claimed by two sources.
            EXPECT_TRUE(seen.insert(note).second) << "note " << note << " twice";
            EXPECT_EQ(kv::noteMap(note).inst, s.inst) << note;
            EXPECT_EQ(kv::noteMap(note).semitones, s.semitones) << note;
        }
    }
    EXPECT_EQ(stems.size(), sources.size());
    EXPECT_EQ(seen, std::set<int>(std::begin(kv::kMappedNotes), std::end(kv::kMappedNotes)));
    // Layer and round robin are passed zero-based and named one-based with two digits: layer 0 and
    // round robin 2 give v01_rr03.
    EXPECT_EQ(kvexport::sampleFileName(sources.front(), 0, 2), "kick_v01_rr03.wav");
}

TEST(RenderSample, IsTheHitANoteOfThatPitchPlays)
{
    KorvaneProcessor proc;
    const kv::KitParams snapshot = proc.currentKitParams();
    const auto sources = kvexport::kitSources();
    const auto layers = kvexport::velocityLayers(4);
    // Picks the source whose first note is the given one. If none matches, it records a failure
    // and returns the first source so the rest of the test can still run.
    const auto tomAt = [&](int note) {
        for (const auto& s : sources)
            if (s.notes.front() == note)
                return s;
        ADD_FAILURE() << "no source for note " << note;
        return sources.front();
    };

    // One round robin at the top layer is exactly the single-hit export.
    const kv::Rendered tom45 = kvexport::renderSample(snapshot, tomAt(45), layers.back(), 0, 1);
    // The single-hit export's render at the export rate and length, which the top layer with one
    // round robin must match sample for sample.
    const kv::Rendered single = kv::renderHit(snapshot, kv::Inst::tom, kv::kExportRate, 1.0f, kv::kExportSeconds, false, 1);
    EXPECT_EQ(tom45.left, single.left);

    // Note 50 is the tom tuned eight semitones up: the same as raising its tune.
    kv::KitParams raised = snapshot;
    // The tune parameter sits at slot kTune of the tom's block of kSlotsPerInst parameters, so
    // raising it by 8 must equal the source for note 50.
    raised[static_cast<int>(kv::Inst::tom) * kv::kSlotsPerInst + kv::kTune] += 8.0f;
    const kv::Rendered tom50 = kvexport::renderSample(snapshot, tomAt(50), layers.back(), 0, 1);
    EXPECT_EQ(tom50.left, kv::renderHit(raised, kv::Inst::tom, kv::kExportRate, 1.0f, kv::kExportSeconds, false, 1).left);
    EXPECT_NE(tom50.left, tom45.left);

    // Round robins differ from each other; a softer layer is quieter.
    const kv::Rendered rr1 = kvexport::renderSample(snapshot, sources.front(), layers.back(), 0, 4);
    const kv::Rendered rr2 = kvexport::renderSample(snapshot, sources.front(), layers.back(), 1, 4);
    const kv::Rendered soft = kvexport::renderSample(snapshot, sources.front(), layers.front(), 0, 4);
    EXPECT_NE(rr1.left, rr2.left);
    // The softest of four layers (top velocity 31) must peak below 70% of the full-velocity hit.
    EXPECT_LT(kvexport::peakOf(soft), 0.7f * kvexport::peakOf(rr1));
}

TEST(SamplerTexts, MapEveryNoteLayerAndRoundRobin)
{
    // Three layers of two round robins over 15 notes gives 90 region lines. With three layers the
    // top one covers 85 to 127, as the expected tom50 region shows.
    kvexport::InstrumentOptions o;
    o.layers = 3;
    o.roundRobins = 2;
    const juce::String sfz = kvexport::sfzText(o);
    // 15 notes x 3 layers x 2 round robins.
    EXPECT_EQ(juce::StringArray::fromLines(sfz).size() > 90, true);
    int regions = 0;
    for (const auto& line : juce::StringArray::fromLines(sfz))
        regions += line.startsWith("<region>") ? 1 : 0;
    EXPECT_EQ(regions, 15 * 3 * 2);
    EXPECT_TRUE(sfz.contains("key=35\n"));
    EXPECT_TRUE(sfz.contains("<region> sample=tom50_v03_rr02.wav lovel=85 hivel=127 seq_length=2 seq_position=2"));
    EXPECT_TRUE(sfz.contains("group=2\noff_by=1\n")); // the open hat, cut by the closed hat's group 1

    const juce::String h2 = kvexport::hydrogenDrumkitXml("Korvane Test", o);
    EXPECT_TRUE(h2.contains("<midiOutNote>35</midiOutNote>"));
    // Hydrogen instruments are listed in note order, so note 36 appears before 37.
    EXPECT_EQ(h2.indexOf("<midiOutNote>36</midiOutNote>") < h2.indexOf("<midiOutNote>37</midiOutNote>"), true);
    EXPECT_TRUE(h2.contains("<sampleSelectionAlgo>ROUND_ROBIN</sampleSelectionAlgo>"));

    const juce::String map = kvexport::drumGizmoMidimapXml();
    EXPECT_TRUE(map.contains("<map note=\"44\" instr=\"Closed Hat\"/>"));
    EXPECT_TRUE(map.contains("<map note=\"41\" instr=\"Tom 41\"/>"));
    EXPECT_TRUE(kvexport::drumGizmoKitXml("K").contains("<choke instrument=\"Open Hat\""));

    kvexport::InstrumentOptions big;
    big.layers = 8;
    big.roundRobins = 4;
    // Limits depend on the format: 8 layers of 4 round robins pass for SFZ but are refused for
    // Hydrogen, and 17 layers are refused for SFZ.
    EXPECT_TRUE(kvexport::checkOptions(kvexport::Format::sfz, big).isEmpty());
    EXPECT_FALSE(kvexport::checkOptions(kvexport::Format::hydrogen, big).isEmpty());
    big.layers = 17;
    EXPECT_FALSE(kvexport::checkOptions(kvexport::Format::sfz, big).isEmpty());
}

// writeAudio creates missing parent folders. With the default format, gain 2 turns 0.25 into 0.5,
// within float tolerance.
TEST(WavWriter, WritesWholeFilesAndNeverAFolder)
{
    TempFolder t;
    const juce::File file = t.dir.getChildFile("made/on/demand/a.wav");
    ASSERT_TRUE(kvexport::writeAudio(file, constant(1000, 0.25f), {}, 2.0f));
    kv::Rendered back;
    ASSERT_TRUE(kvexport::readAudio(file, back));
    ASSERT_EQ(back.size(), 1000u);
    EXPECT_NEAR(back.left[10], 0.5f, 1e-6f);
    EXPECT_NEAR(back.right[10], -0.5f, 1e-6f);
    // Nothing but the file is left in its folder: the temporary file was renamed.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1);

    // A 32-bit float file keeps the samples exactly, beyond full scale too.
    const juce::File f32 = t.dir.getChildFile("float.wav");
    // A format of 48000 Hz and 32 bits writes floats, so 1.5 survives unclipped and bit-exact.
    ASSERT_TRUE(kvexport::writeAudio(f32, constant(10, 1.5f), { 48000.0, 32 }));
    ASSERT_TRUE(kvexport::readAudio(f32, back));
    EXPECT_EQ(back.left, constant(10, 1.5f).left);

    const juce::File folder = t.dir.getChildFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory());
    juce::String error;
    // Writing onto a path that is an existing directory must fail with an error that mentions a
    // folder, and must leave the directory in place.
    EXPECT_FALSE(kvexport::writeAudio(folder, constant(10, 0.1f), {}, 1.0f, &error));
    EXPECT_TRUE(error.contains("folder")) << error;
    EXPECT_TRUE(folder.isDirectory());

    // Normalising scales a peak to kNormalisedPeak (0.5 gets kNormalisedPeak / 0.5). A peak of
    // 0.00005 gets a gain of 1 rather than a huge boost.
    EXPECT_FLOAT_EQ(kvexport::normaliseGain(0.5f), kvexport::kNormalisedPeak / 0.5f);
    EXPECT_FLOAT_EQ(kvexport::normaliseGain(0.00005f), 1.0f);
}

// Parallel renders of one export write into folders that do not exist yet,
// all at the same moment: every write must still succeed, whichever thread
// makes which level of the folders first.
TEST(WavWriter, WritersOnManyThreadsMakeTheSameNewFoldersTogether)
{
    // Each round uses a fresh three-level path that no writer has made yet, and eight jobs write
    // into it at once. Forty rounds give the folder-creation race many chances to show.
    TempFolder t;
    const kv::Rendered hit = constant(64, 0.1f);
    constexpr int kRounds = 40;
    constexpr int kWriters = 8;
    int failures = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        const juce::File folder = t.dir.getChildFile("r" + juce::String(round) + "/kit/clap x8");
        std::atomic<int> failed { 0 };
        // runJobs's result must be true exactly when no job returned false, and the folder must
        // hold one file per successful writer.
        const bool allOk = kvjobs::runJobs(kWriters, [&](int i) {
            const bool ok = kvexport::writeAudio(folder.getChildFile(juce::String(i) + ".wav"), hit);
            if (!ok)
                failed.fetch_add(1);
            return ok;
        });
        failures += failed.load();
        EXPECT_EQ(allOk, failed.load() == 0);
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), kWriters - failed.load());
    }
    EXPECT_EQ(failures, 0);
}

// Exports SFZ with two layers and one round robin. The folder is named after the kit, format and
// stamp, and its main file is the kit name with the .sfz extension.
TEST(ExportInstrument, NormalisesTheWholeKitByOneFactor)
{
    TempFolder t;
    KorvaneProcessor proc;
    kvexport::InstrumentOptions o;
    o.layers = 2;
    o.roundRobins = 1;
    const auto result = kvexport::exportInstrument(proc.currentKitParams(), "Default", kvexport::Format::sfz, o, t.dir,
                                                   "20261213-101500");
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.folder.getFileName(), "Default SFZ 20261213-101500");
    EXPECT_EQ(result.main, result.folder.getChildFile("Default.sfz"));

    const auto sources = kvexport::kitSources();
    float loudest = 0.0f;
    for (const auto& s : sources)
        for (int l = 0; l < 2; ++l)
        {
            kv::Rendered r;
            ASSERT_TRUE(kvexport::readAudio(result.folder.getChildFile("samples").getChildFile(kvexport::sampleFileName(s, l, 0)), r));
            loudest = std::max(loudest, kvexport::peakOf(r));
        }
    // The loudest sample over every source and layer sits at kNormalisedPeak, which shows that one
    // gain was applied to the whole kit.
    EXPECT_NEAR(loudest, kvexport::kNormalisedPeak, 1e-5f);

    // The layers keep their levels: the soft kick is as much softer as rendered.
    const auto layers = kvexport::velocityLayers(2);
    // The soft-to-hard peak ratio before export. Because one shared factor scales both layers, the
    // exported files must keep this ratio to within 1e-3.
    const float renderedRatio = kvexport::peakOf(kvexport::renderSample(proc.currentKitParams(), sources[0], layers[0], 0, 1))
                                / kvexport::peakOf(kvexport::renderSample(proc.currentKitParams(), sources[0], layers[1], 0, 1));
    kv::Rendered soft, hard;
    ASSERT_TRUE(kvexport::readAudio(result.folder.getChildFile("samples/kick_v01_rr01.wav"), soft));
    ASSERT_TRUE(kvexport::readAudio(result.folder.getChildFile("samples/kick_v02_rr01.wav"), hard));
    EXPECT_LT(renderedRatio, 0.9f);
    EXPECT_NEAR(kvexport::peakOf(soft) / kvexport::peakOf(hard), renderedRatio, 1e-3f);
    // Nothing but the samples is in their folder: no scratch or hidden files.
    EXPECT_EQ(result.folder.getChildFile("samples").findChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false).size(),
              result.folder.getChildFile("samples").findChildFiles(juce::File::findFilesAndDirectories, false).size());

    // A second export in the same second takes the next free name.
    const auto again = kvexport::exportInstrument(proc.currentKitParams(), "Default", kvexport::Format::sfz, o, t.dir,
                                                  "20261213-101500");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.folder.getFileName(), "Default SFZ 20261213-101500 (2)");
}

TEST(ExportInstrument, FailsWholeAndLeavesNothing)
{
    TempFolder t;
    // A plain file used as the destination folder, so every format's export must fail and report
    // an empty folder.
    const juce::File blocker = t.dir.getChildFile("blocker");
    ASSERT_TRUE(blocker.replaceWithText("x"));
    KorvaneProcessor proc;
    for (auto format : { kvexport::Format::sfz, kvexport::Format::hydrogen, kvexport::Format::drumgizmo })
    {
        const auto result = kvexport::exportInstrument(proc.currentKitParams(), "Default", format, {}, blocker, "stamp");
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.folder, juce::File());
    }
    kvexport::InstrumentOptions tooMany;
    // Seventeen round robins are refused before anything is written, so the temp folder still
    // holds only the blocker.
    tooMany.roundRobins = 17;
    EXPECT_FALSE(kvexport::exportInstrument(proc.currentKitParams(), "Default", kvexport::Format::sfz, tooMany, t.dir, "s").ok());
    EXPECT_EQ(t.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1); // the blocker only
}

// With default options, a DrumGizmo export holds drumkit.xml as its main file, a midimap.xml, one
// instrument file per sound and 4 layers times 4 round robins of samples per sound.
TEST(ExportInstrument, DefaultsAreFourLayersOfFourRoundRobins)
{
    TempFolder t;
    KorvaneProcessor proc;
    const auto result = kvexport::exportInstrument(proc.currentKitParams(), proc.currentKitName(),
                                                   kvexport::Format::drumgizmo, {}, t.dir, kvexport::timeStamp());
    ASSERT_TRUE(result.ok()) << result.error;
    const juce::File folder = result.folder;
    ASSERT_TRUE(folder.isDirectory());
    EXPECT_TRUE(folder.getFileName().startsWith("Default DrumGizmo "));
    EXPECT_EQ(result.main, folder.getChildFile("drumkit.xml"));
    EXPECT_TRUE(folder.getChildFile("drumkit.xml").existsAsFile());
    EXPECT_TRUE(folder.getChildFile("midimap.xml").existsAsFile());
    EXPECT_EQ(folder.getChildFile("instruments").getNumberOfChildFiles(juce::File::findFiles, "*.xml"), 11);
    // 11 sounds x 4 layers x 4 round robins.
    EXPECT_EQ(folder.getChildFile("samples").getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 11 * 16);
}
