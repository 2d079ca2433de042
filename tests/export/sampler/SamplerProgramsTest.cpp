// The sampler instruments played by the programs that read them: the SFZ
// converted by Polyphone and played by FluidSynth, the Hydrogen drumkit
// checked by h2cli, the DrumGizmo kit validated and played by drumgizmo.
// Each plays a MIDI pattern made by csvmidi; the test listens to the result.

#include "export/SamplerExport.h"
#include "processor/PluginProcessor.h"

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

// 120 bpm at 480 ticks a beat: 960 ticks a second. Every note is held until
// just before the next one, so no sampler ends a sound on a note-off early.
struct Hit
{
    double seconds;
    int note;
    int velocity;
};
const std::vector<Hit> kPattern = {
    { 0.5, 36, 127 }, { 1.5, 36, 40 },  // kick hard, then soft (the second layer)
    { 2.5, 38, 127 }, { 3.5, 38, 40 },  // snare hard, then soft
    { 4.5, 46, 110 },                   // open hat left to ring
    { 6.5, 46, 110 }, { 6.55, 42, 110 } // open hat cut by the closed hat
};
constexpr double kPatternEnd = 8.5;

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
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r(wav.createReaderFor(file.createInputStream().release(), true));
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
    // velocity 63.
    kvexport::InstrumentResult exportKit(kvexport::Format format)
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
        auto result = kvexport::exportInstrument(proc.currentKitParams(), proc.currentKitName(), format, o, dir, "stamp");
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

    // Sound at every note's onset, silence before the first one and after the last has died.
    static void expectOnsetsAndSilence(const Audio& a)
    {
        ASSERT_GT(a.mix.size(), static_cast<size_t>(7.0 * a.rate));
        EXPECT_LT(a.level(0.0, 0.4), -80.0) << "sound before the first note";
        for (const auto& h : kPattern)
            EXPECT_GT(a.level(h.seconds - 0.03, h.seconds + 0.05), -60.0) << "no sound at note " << h.note << ", "
                                                                          << h.seconds << " s";
        EXPECT_GT(a.level(0.47, 0.55), a.level(0.3, 0.45) + 40.0) << "the first note is not where the pattern puts it";
    }

    static void expectSoftBelowHard(const Audio& a)
    {
        EXPECT_LT(a.level(1.47, 1.6), a.level(0.47, 0.6) - 6.0) << "soft kick";
        EXPECT_LT(a.level(3.47, 3.6), a.level(2.47, 2.6) - 6.0) << "soft snare";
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
}

TEST_F(SamplerPrograms, HydrogenAcceptsTheDrumkit)
{
    const auto kit = exportKit(kvexport::Format::hydrogen);
    ASSERT_TRUE(kit.ok());
    EXPECT_TRUE(kit.main.hasFileExtension("h2drumkit"));
    // h2cli unpacks the archive and loads the kit; HOME keeps its settings
    // here, and without a JACK server to start it answers at once.
    const juce::String env = "JACK_NO_START_SERVER=1 HOME=" + dir.getFullPathName().quoted() + " ";
    EXPECT_EQ(run(dir, env + "h2cli --check " + kit.main.getFullPathName().quoted()), 0) << log();
    EXPECT_TRUE(log().contains("is valid")) << log();
    EXPECT_FALSE(log().contains("(E) Instrument")) << log();
    EXPECT_FALSE(log().contains("(E) Drumkit")) << log();

    // The same archive with a cut-off drumkit.xml is refused.
    const juce::File drumkit = kit.folder.getChildFile("Korvane 909");
    const juce::String xml = drumkit.getChildFile("drumkit.xml").loadFileAsString();
    ASSERT_TRUE(drumkit.getChildFile("drumkit.xml").replaceWithText(xml.substring(0, xml.length() / 2)));
    const juce::File broken = dir.getChildFile("broken.h2drumkit");
    juce::String error;
    ASSERT_TRUE(kvexport::writeTarGz(drumkit, broken, error)) << error;
    EXPECT_NE(run(dir, env + "h2cli --check " + broken.getFullPathName().quoted()), 0) << log();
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
    // The kit's closed hat lists the open hat among its chokes, which
    // dgvalidator accepts; the drumgizmo command line of Debian 12 (0.9.20)
    // plays the open hat on regardless, so the cut is not listened for here.
}
