// The sampler instruments played by the programs that read them: the SFZ
// converted by Polyphone and played by FluidSynth, the Hydrogen drumkit
// checked by h2cli, installed and played in a song, the DrumGizmo kit
// validated and played by drumgizmo. Each plays the same pattern (a MIDI file
// made by csvmidi, or for Hydrogen a song); the test listens to the result.

#include "export/AudioWriter.h"
#include "export/SamplerExport.h"
#include "files/SafeName.h"
#include "processor/PluginProcessor.h"
#include "processor/UserKits.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;

// The pattern's times in seconds, all multiples of 50 ms. The hats come first:
// drumgizmo playing a MIDI file cuts a sound only once it has played for half
// the cutting note's time in the file (see the DrumGizmo test), so only a cut
// early in the file is heard there.
constexpr double kCutHat = 0.5;     // open hat ...
constexpr double kClosedHat = 0.55; // ... cut by the closed hat
constexpr double kKickHard = 1.5;
constexpr double kKickSoft = 2.5; // velocity 40: the second of four layers
constexpr double kSnareHard = 3.5;
constexpr double kSnareSoft = 4.5;
constexpr double kRingingHat = 5.5; // open hat left to ring
constexpr double kPatternEnd = 7.5;

struct Hit
{
    double seconds;
    int note;
    int velocity;
};
const std::vector<Hit> kPattern = { { kCutHat, 46, 110 },   { kClosedHat, 42, 110 }, { kKickHard, 36, 127 },
                                    { kKickSoft, 36, 40 },  { kSnareHard, 38, 127 }, { kSnareSoft, 38, 40 },
                                    { kRingingHat, 46, 110 } };

// 120 bpm at 480 ticks a beat: 960 ticks a second. Every note is held until
// just before the end, so no sampler ends a sound on a note-off early.
std::string patternCsv(int channel)
{
    std::string csv = "0, 0, Header, 1, 2, 480\n1, 0, Start_track\n1, 0, Tempo, 500000\n1, 0, End_track\n2, 0, Start_track\n";
    auto tick = [](double s) { return std::to_string(static_cast<int>(std::lround(s * 960.0))); };
    for (const auto& h : kPattern)
        csv += "2, " + tick(h.seconds) + ", Note_on_c, " + std::to_string(channel) + ", " + std::to_string(h.note) + ", "
               + std::to_string(h.velocity) + "\n";
    for (const auto& h : kPattern)
        csv += "2, " + tick(kPatternEnd - 0.6) + ", Note_off_c, " + std::to_string(channel) + ", " + std::to_string(h.note)
               + ", 0\n";
    csv += "2, " + tick(kPatternEnd) + ", End_track\n0, 0, End_of_file\n";
    return csv;
}

// The pattern as a Hydrogen song. Hydrogen counts 48 ticks a beat: at 100 bpm
// that is 80 ticks a second, so every time of the pattern falls on a tick. The
// song is a row of one-bar patterns (192 ticks, 2.4 s). Its instrument list
// holds only empty slots; h2cli's -k puts the installed drumkit's instruments
// in their places, so every sound comes from the drumkit. The exported kit
// has instrument n - 36 for MIDI note n, as Hydrogen maps MIDI notes.
juce::String hydrogenSong()
{
    constexpr double ticksPerSecond = 48.0 * 100.0 / 60.0;
    constexpr int barTicks = 192;
    constexpr int slots = 16;
    const int bars = static_cast<int>(std::ceil(kPatternEnd * ticksPerSecond / barTicks));
    std::vector<juce::String> notes(static_cast<size_t>(bars));
    for (const auto& h : kPattern)
    {
        const int tick = static_cast<int>(std::lround(h.seconds * ticksPerSecond));
        notes[static_cast<size_t>(tick / barTicks)]
            << "    <note>\n"
            << "     <position>" << tick % barTicks << "</position>\n"
            << "     <leadlag>0</leadlag>\n"
            << "     <velocity>" << juce::String(h.velocity / 127.0, 4) << "</velocity>\n"
            << "     <pan>0</pan>\n"
            << "     <pitch>0</pitch>\n"
            << "     <probability>1</probability>\n"
            << "     <key>C0</key>\n"
            << "     <length>-1</length>\n"
            << "     <instrument>" << h.note - 36 << "</instrument>\n"
            << "     <note_off>false</note_off>\n"
            << "    </note>\n";
    }
    juce::String x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<song>\n <version>1.2.0</version>\n <bpm>100</bpm>\n"
         " <volume>1</volume>\n <name>Pattern</name>\n <mode>song</mode>\n"
         " <componentList>\n  <drumkitComponent>\n   <id>0</id>\n   <name>Main</name>\n   <volume>1</volume>\n"
         "  </drumkitComponent>\n </componentList>\n <instrumentList>\n";
    for (int i = 0; i < slots; ++i)
        x << "  <instrument>\n   <id>" << i << "</id>\n   <name>Slot " << i << "</name>\n"
          << "   <instrumentComponent>\n    <component_id>0</component_id>\n    <gain>1</gain>\n"
          << "   </instrumentComponent>\n  </instrument>\n";
    x << " </instrumentList>\n <patternList>\n";
    for (int b = 0; b < bars; ++b)
        x << "  <pattern>\n   <name>Bar " << b + 1 << "</name>\n   <size>" << barTicks << "</size>\n"
          << "   <denominator>4</denominator>\n   <noteList>\n"
          << notes[static_cast<size_t>(b)] << "   </noteList>\n  </pattern>\n";
    x << " </patternList>\n <virtualPatternList/>\n <patternSequence>\n";
    for (int b = 0; b < bars; ++b)
        x << "  <group>\n   <patternID>Bar " << b + 1 << "</patternID>\n  </group>\n";
    x << " </patternSequence>\n</song>\n";
    return x;
}

struct Audio
{
    std::vector<float> mix; // all channels summed
    double rate = 0.0;

    // RMS in dBFS between two times.
    double level(double from, double to) const
    {
        const auto a = static_cast<size_t>(std::max(0.0, from * rate));
        const auto b = std::min(mix.size(), static_cast<size_t>(to * rate));
        double sum = 0.0;
        for (size_t i = a; i < b; ++i)
            sum += static_cast<double>(mix[i]) * mix[i];
        return b > a ? 10.0 * std::log10(sum / static_cast<double>(b - a) + 1e-24) : -240.0;
    }
};

bool addWav(const juce::File& file, Audio& audio)
{
    auto in = file.createInputStream();
    if (in == nullptr)
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(in.release(), true));
    if (r == nullptr)
        return false;
    juce::AudioBuffer<float> b(static_cast<int>(r->numChannels), static_cast<int>(r->lengthInSamples));
    r->read(&b, 0, b.getNumSamples(), 0, true, true);
    audio.rate = r->sampleRate;
    audio.mix.resize(std::max(audio.mix.size(), static_cast<size_t>(b.getNumSamples())), 0.0f);
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            audio.mix[static_cast<size_t>(i)] += b.getSample(c, i);
    return true;
}

class SamplerPrograms : public ::testing::Test
{
protected:
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("korvane-sampler-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));

    void SetUp() override { ASSERT_TRUE(dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    // The 909 kit with a long open hat, so that a cut shows, in four layers
    // of two round robins: velocity 40 plays the second layer, rendered at
    // velocity 63. kitName, when given, is the kit's name instead of "909";
    // audio is the samples' format.
    kvexport::InstrumentResult exportKit(kvexport::Format format, const juce::String& kitName = {},
                                         const kvexport::ExportFormat& audio = {})
    {
        KorvaneProcessor proc;
        proc.setCurrentProgram(2); // "909"
        // Full velocity sensitivity and no glue: a soft layer is far softer
        // than a hard one, as the 909's compressed kick otherwise hides.
        for (const auto& [id, value] : { std::pair<const char*, float> { "ohat_decay", 2.0f }, { "velSens", 1.0f }, { "glue", 0.0f } })
        {
            auto* p = proc.parameters.getParameter(id);
            p->setValueNotifyingHost(p->convertTo0to1(value));
        }
        kvexport::InstrumentOptions o;
        o.layers = 4;
        o.roundRobins = 2;
        o.format = audio;
        auto result = kvexport::exportInstrument(proc.currentKitParams(), kitName.isNotEmpty() ? kitName : proc.currentKitName(),
                                                 format, o, dir, "stamp");
        EXPECT_TRUE(result.ok()) << result.error;
        return result;
    }

    // Runs a shell command in folder; its output goes to a log in dir.
    int run(const juce::File& folder, const juce::String& command)
    {
        const juce::String line = "cd " + folder.getFullPathName().quoted() + " && " + command + " > "
                                  + dir.getChildFile("log.txt").getFullPathName().quoted() + " 2>&1";
        const int status = std::system(line.toRawUTF8());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    juce::File makeMidi(int channel)
    {
        const juce::File csv = dir.getChildFile("pattern.csv");
        const juce::File mid = dir.getChildFile("pattern.mid");
        EXPECT_TRUE(csv.replaceWithText(patternCsv(channel)));
        EXPECT_EQ(run(dir, "csvmidi pattern.csv pattern.mid"), 0) << log();
        return mid;
    }

    juce::String log() const { return dir.getChildFile("log.txt").loadFileAsString(); }

    // Where Debian's Hydrogen keeps the drumkits every user sees: those of
    // hydrogen-data and, when installed, hydrogen-drumkits. h2cli loads them
    // all at its start, and logs errors for some of them.
    static constexpr const char* kSystemDrumkits = "/usr/share/hydrogen/data/drumkits";

    // Whether this machine lets a test run a program in a mount namespace of
    // its own (unshare -rm), as an unprivileged user too.
    static bool privateMounts()
    {
        static const bool possible = std::system("unshare -rm true >/dev/null 2>&1") == 0;
        return possible;
    }

    // Runs h2cli with args (already quoted) in dir, with a private data
    // folder: HOME is dir, so the user's drumkits are the test's own, and
    // where a mount namespace of its own can be made, an empty folder stands
    // in for the system's drumkits. h2cli has no option for its system data
    // folder (it is compiled in), so that is the only way to keep what else
    // is installed out of the test. The log is at Info level, which marks
    // where h2cli starts on the drumkit it was given (see kitErrors).
    // UTF-8 file names are read as such; without a JACK server to start h2cli
    // answers at once.
    int h2cli(const juce::String& args)
    {
        const juce::String env = "LC_ALL=C.UTF-8 JACK_NO_START_SERVER=1 HOME=" + dir.getFullPathName().quoted() + " ";
        if (!privateMounts() || !juce::File(kSystemDrumkits).isDirectory())
            return run(dir, env + "h2cli --verbose=Info " + args);
        const juce::File none = dir.getChildFile("no-system-drumkits");
        EXPECT_TRUE(none.createDirectory());
        return run(dir, env + "unshare -rm sh -c 'mount --bind \"$0\" " + kSystemDrumkits
                            + " && exec h2cli --verbose=Info \"$@\"' " + none.getFullPathName().quoted() + " " + args);
    }

    // The errors h2cli --check logged about the drumkit it checked: those from
    // its "Validating kit [archive]" on, less what its audio and MIDI drivers
    // log about the devices they find missing (they start beside the check,
    // and may log at any time). Before the mark is h2cli starting up, and
    // without a private data folder, the drumkits installed on the machine.
    juce::StringArray kitErrors(const juce::File& archive) const
    {
        const juce::String all = log();
        const int start = all.indexOf("Validating kit [" + archive.getFullPathName() + "]");
        EXPECT_GE(start, 0) << "h2cli did not say that it checks " << archive.getFullPathName() << "\n" << all;
        juce::StringArray errors;
        for (const auto& line : juce::StringArray::fromLines(start < 0 ? all : all.substring(start)))
            if (line.contains("(E) ") && !line.contains("Driver") && !line.contains("AudioEngine::"))
                errors.add(line);
        return errors;
    }

    // Sound at every note's onset, silence before the first one.
    static void expectOnsetsAndSilence(const Audio& a)
    {
        ASSERT_GT(a.mix.size(), static_cast<size_t>((kRingingHat + 1.0) * a.rate));
        EXPECT_LT(a.level(0.0, 0.4), -80.0) << "sound before the first note";
        for (const auto& h : kPattern)
            EXPECT_GT(a.level(h.seconds - 0.03, h.seconds + 0.05), -60.0) << "no sound at note " << h.note << ", "
                                                                          << h.seconds << " s";
        EXPECT_GT(a.level(kCutHat - 0.03, kCutHat + 0.05), a.level(0.3, kCutHat - 0.05) + 40.0)
            << "the first note is not where the pattern puts it";
    }

    static void expectSoftBelowHard(const Audio& a)
    {
        EXPECT_LT(a.level(kKickSoft - 0.03, kKickSoft + 0.1), a.level(kKickHard - 0.03, kKickHard + 0.1) - 6.0) << "soft kick";
        EXPECT_LT(a.level(kSnareSoft - 0.03, kSnareSoft + 0.1), a.level(kSnareHard - 0.03, kSnareHard + 0.1) - 6.0)
            << "soft snare";
    }

    // The same stretch after each open hat's onset, ending before the next
    // note: where the closed hat cut it, silence; where it rings, sound. The
    // closed hat itself has died away by then.
    static void expectHatCut(const Audio& a)
    {
        const double ringing = a.level(kRingingHat + 0.4, kRingingHat + 0.8);
        EXPECT_GT(ringing, -45.0) << "the open hat does not ring";
        EXPECT_LT(a.level(kCutHat + 0.4, kCutHat + 0.8), ringing - 40.0) << "the closed hat does not cut the open hat";
    }
};

} // namespace

TEST_F(SamplerPrograms, SfzConvertedByPolyphonePlaysInFluidSynth)
{
    const auto kit = exportKit(kvexport::Format::sfz);
    ASSERT_TRUE(kit.ok());
    const juce::File sf2 = dir.getChildFile("sf2");
    ASSERT_TRUE(sf2.createDirectory());
    ASSERT_EQ(run(kit.folder, "QT_QPA_PLATFORM=offscreen polyphone -1 -i " + kit.main.getFullPathName().quoted() + " -d "
                                  + sf2.getFullPathName().quoted() + " -o kit"),
              0)
        << log();
    ASSERT_TRUE(sf2.getChildFile("kit.sf2").existsAsFile()) << log();

    // Channel 1: channel 10 would select FluidSynth's percussion bank.
    makeMidi(0);
    ASSERT_EQ(run(dir, "fluidsynth -ni -F out.wav -r 48000 sf2/kit.sf2 pattern.mid"), 0) << log();
    Audio a;
    ASSERT_TRUE(addWav(dir.getChildFile("out.wav"), a));
    EXPECT_EQ(a.rate, kRate);
    expectOnsetsAndSilence(a);
    expectSoftBelowHard(a);
    // Polyphone's conversion keeps no trace of the SFZ's off_by, so FluidSynth
    // lets the open hat ring: the cut is not listened for here.
}

TEST_F(SamplerPrograms, HydrogenAcceptsTheDrumkit)
{
    const auto kit = exportKit(kvexport::Format::hydrogen);
    ASSERT_TRUE(kit.ok());
    EXPECT_TRUE(kit.main.hasFileExtension("h2drumkit"));
    // h2cli unpacks the archive and loads the kit.
    EXPECT_EQ(h2cli("--check " + kit.main.getFullPathName().quoted()), 0) << log();
    EXPECT_TRUE(log().contains("is valid")) << log();
    EXPECT_TRUE(kitErrors(kit.main).isEmpty()) << kitErrors(kit.main).joinIntoString("\n");

    // The same archive with a cut-off drumkit.xml is refused.
    const juce::File drumkit = kit.folder.getChildFile("Korvane 909");
    const juce::String xml = drumkit.getChildFile("drumkit.xml").loadFileAsString();
    ASSERT_TRUE(drumkit.getChildFile("drumkit.xml").replaceWithText(xml.substring(0, xml.length() / 2)));
    const juce::File broken = dir.getChildFile("broken.h2drumkit");
    juce::String error;
    ASSERT_TRUE(kvexport::writeTarGz(drumkit, broken, error)) << error;
    EXPECT_NE(h2cli("--check " + broken.getFullPathName().quoted()), 0) << log();
}

// A kit name as long as the name rules allow in characters, in a script of
// three bytes per character: the drumkit's folder, "Korvane <name>", is 113
// bytes, longer than a tar header's 100-byte name field.
TEST_F(SamplerPrograms, HydrogenAcceptsAKitWithALongNonLatinName)
{
    juce::String name;
    const juce::String phrase = juce::CharPointer_UTF8("\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe5\xa4\x9c\xe3\x81\xae"
                                                       "\xe5\xa4\xaa\xe9\xbc\x93"); // 東京の夜の太鼓
    while (name.length() < 35)
        name += phrase;
    name = name.substring(0, 35);
    ASSERT_EQ(name.getNumBytesAsUTF8(), 105u);
    juce::String clean, problem;
    ASSERT_TRUE(kvkits::checkKitName(name, clean, problem)) << problem;
    ASSERT_TRUE(kvfiles::isSafeName(name.toStdString()));

    const auto kit = exportKit(kvexport::Format::hydrogen, name);
    ASSERT_TRUE(kit.ok()) << kit.error;
    EXPECT_EQ(kit.main.getFileName(), "Korvane " + name + ".h2drumkit");
    EXPECT_EQ(h2cli("--check " + kit.main.getFullPathName().quoted()), 0) << log();
    EXPECT_TRUE(log().contains("is valid")) << log();
    EXPECT_TRUE(kitErrors(kit.main).isEmpty()) << kitErrors(kit.main).joinIntoString("\n");

    // Installed, it is the drumkit folder of that name, whole.
    ASSERT_EQ(h2cli("--install " + kit.main.getFullPathName().quoted()), 0) << log();
    const juce::File installed = dir.getChildFile(".hydrogen/data/drumkits").getChildFile("Korvane " + name);
    EXPECT_TRUE(installed.getChildFile("drumkit.xml").existsAsFile()) << log();
    EXPECT_EQ(installed.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 11 * 4 * 2);
}

TEST_F(SamplerPrograms, HydrogenInstallsTheDrumkitAndPlaysItInASong)
{
    const auto kit = exportKit(kvexport::Format::hydrogen);
    ASSERT_TRUE(kit.ok());
    // h2cli installs the archive into the user's drumkits (HOME is dir), and
    // renders the song with that drumkit loaded by its name.
    ASSERT_EQ(h2cli("--install " + kit.main.getFullPathName().quoted()), 0) << log();
    ASSERT_TRUE(dir.getChildFile(".hydrogen/data/drumkits/Korvane 909/drumkit.xml").existsAsFile()) << log();
    ASSERT_TRUE(dir.getChildFile("pattern.h2song").replaceWithText(hydrogenSong()));
    // Short options: this h2cli knows no --kit, and answers an unknown option
    // with its help and status 0.
    ASSERT_EQ(h2cli("-s pattern.h2song -k \"Korvane 909\" -r 48000 -o out.wav"), 0) << log();

    Audio a;
    ASSERT_TRUE(addWav(dir.getChildFile("out.wav"), a)) << log();
    EXPECT_EQ(a.rate, kRate);
    expectOnsetsAndSilence(a);
    expectSoftBelowHard(a);
    // The hats share a mute group.
    expectHatCut(a);
}

TEST_F(SamplerPrograms, DrumGizmoValidatesAndPlaysTheKit)
{
    const auto kit = exportKit(kvexport::Format::drumgizmo);
    ASSERT_TRUE(kit.ok());
    EXPECT_EQ(run(kit.folder, "dgvalidator drumkit.xml"), 0) << log();

    makeMidi(9);
    // drumgizmo splits its parameters at spaces: it runs in the kit's folder
    // with a relative midimap. Its MIDI file clock runs at half the file's
    // tempo; speed=2 plays the pattern in time.
    const int frames = static_cast<int>(kPatternEnd * kRate);
    ASSERT_EQ(run(kit.folder, "drumgizmo -i midifile -I file=" + dir.getChildFile("pattern.mid").getFullPathName()
                                  + ",midimap=midimap.xml,speed=2 -o wavfile -O file=" + dir.getChildFile("dg").getFullPathName()
                                  + ",srate=48000 -e " + juce::String(frames) + " drumkit.xml"),
              0)
        << log();
    Audio a;
    ASSERT_TRUE(addWav(dir.getChildFile("dgLeft-0.wav"), a)) << log();
    ASSERT_TRUE(addWav(dir.getChildFile("dgRight-1.wav"), a)) << log();
    EXPECT_EQ(a.rate, kRate);
    expectOnsetsAndSilence(a);
    expectSoftBelowHard(a);
    // The closed hat lists the open hat among its chokes. drumgizmo 0.9.20
    // playing a MIDI file starts a choke's ramp only once the choked sound has
    // played for the choking note's time in the file divided by speed: here
    // the cut comes at 0.5 + 0.55 / 2 s, and for a closed hat more than twice
    // the open hat's length into the file, it never comes.
    expectHatCut(a);
}

// The same kits with FLAC samples, in another rate and sample format: Hydrogen
// and DrumGizmo read them (through libsndfile) as they read the WAV kits.
TEST_F(SamplerPrograms, HydrogenInstallsAndPlaysAFlacKit)
{
    const kvexport::ExportFormat flac { 44100, 16, kvexport::FileType::flac, false };
    const auto kit = exportKit(kvexport::Format::hydrogen, {}, flac);
    ASSERT_TRUE(kit.ok());
    EXPECT_EQ(h2cli("--check " + kit.main.getFullPathName().quoted()), 0) << log();
    EXPECT_TRUE(log().contains("is valid")) << log();
    EXPECT_TRUE(kitErrors(kit.main).isEmpty()) << kitErrors(kit.main).joinIntoString("\n");

    ASSERT_EQ(h2cli("--install " + kit.main.getFullPathName().quoted()), 0) << log();
    const juce::File installed = dir.getChildFile(".hydrogen/data/drumkits/Korvane 909");
    EXPECT_EQ(installed.getNumberOfChildFiles(juce::File::findFiles, "*.flac"), 11 * 4 * 2);
    EXPECT_EQ(installed.getNumberOfChildFiles(juce::File::findFiles, "*.wav"), 0);
    ASSERT_TRUE(dir.getChildFile("pattern.h2song").replaceWithText(hydrogenSong()));
    ASSERT_EQ(h2cli("-s pattern.h2song -k \"Korvane 909\" -r 44100 -o out.wav"), 0) << log();

    Audio a;
    ASSERT_TRUE(addWav(dir.getChildFile("out.wav"), a)) << log();
    EXPECT_EQ(a.rate, 44100.0);
    expectOnsetsAndSilence(a);
    expectSoftBelowHard(a);
    expectHatCut(a);
}

TEST_F(SamplerPrograms, DrumGizmoPlaysAMonoFlacKit)
{
    // Mono: the drums panned to the centre (all of the 909's) get one-channel
    // samples, which the kit feeds to both of its channels.
    constexpr int kFlacRate = 44100;
    const kvexport::ExportFormat flac { kFlacRate, 24, kvexport::FileType::flac, true };
    const auto kit = exportKit(kvexport::Format::drumgizmo, {}, flac);
    ASSERT_TRUE(kit.ok());
    int mono = 0;
    for (const auto& file : kit.folder.getChildFile("samples").findChildFiles(juce::File::findFiles, false, "*.flac"))
    {
        kv::Rendered r;
        kvexport::AudioFileInfo info;
        ASSERT_TRUE(kvexport::readAudio(file, r, &info)) << file.getFileName();
        EXPECT_EQ(info.sampleRate, kFlacRate);
        mono += info.channels == 1 ? 1 : 0;
    }
    EXPECT_GT(mono, 0) << "no drum of the 909 is centred";
    EXPECT_EQ(run(kit.folder, "dgvalidator drumkit.xml"), 0) << log();

    makeMidi(9);
    const int frames = static_cast<int>(kPatternEnd * kFlacRate);
    ASSERT_EQ(run(kit.folder, "drumgizmo -i midifile -I file=" + dir.getChildFile("pattern.mid").getFullPathName()
                                  + ",midimap=midimap.xml,speed=2 -o wavfile -O file=" + dir.getChildFile("dg").getFullPathName()
                                  + ",srate=" + juce::String(kFlacRate) + " -e " + juce::String(frames) + " drumkit.xml"),
              0)
        << log();
    Audio left, right;
    ASSERT_TRUE(addWav(dir.getChildFile("dgLeft-0.wav"), left)) << log();
    ASSERT_TRUE(addWav(dir.getChildFile("dgRight-1.wav"), right)) << log();
    EXPECT_EQ(left.rate, static_cast<double>(kFlacRate));
    // A mono drum sounds on both channels: the kick (centred in the 909).
    EXPECT_GT(right.level(kKickHard - 0.03, kKickHard + 0.1), left.level(kKickHard - 0.03, kKickHard + 0.1) - 3.0);
    Audio a = left;
    addWav(dir.getChildFile("dgRight-1.wav"), a);
    expectOnsetsAndSilence(a);
    expectSoftBelowHard(a);
    expectHatCut(a);
}
