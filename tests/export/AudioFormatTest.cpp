// The export format: every rate, sample format, file type and channel count
// the writer offers, read back by programs nobody here wrote (soxi, flac and
// libsndfile); 16-bit dither; the default WAV's bytes; and the exports and
// sampler texts in another format.

#include "export/AudioWriter.h"
#include "export/DrumGizmoWriter.h"
#include "export/ExportNames.h"
#include "export/HitExport.h"
#include "export/HydrogenWriter.h"
#include "export/SamplerExport.h"
#include "export/SfzWriter.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace
{

using kvexport::FileType;

constexpr double kPi = 3.14159265358979323846;

struct TempFolder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getChildFile("korvane-formats-" + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()));
    TempFolder() { dir.createDirectory(); }
    ~TempFolder() { dir.deleteRecursively(); }
};

// A stereo test hit: a decaying chord, the right channel another mix of it,
// peaking at 0.9.
kv::Rendered testHit(double sr, double seconds = 0.25)
{
    kv::Rendered r;
    const auto n = static_cast<size_t>(sr * seconds);
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / sr;
        const double env = std::exp(-t * 12.0);
        const double a = std::sin(2.0 * kPi * 220.0 * t);
        const double b = std::sin(2.0 * kPi * 1375.0 * t);
        r.left.push_back(static_cast<float>(0.9 * env * (0.7 * a + 0.3 * b)));
        r.right.push_back(static_cast<float>(0.9 * env * (0.3 * a - 0.7 * b)));
    }
    return r;
}

// Runs command; its standard output (and error) as text, the status in status.
std::string output(const std::string& command, int& status)
{
    const juce::File log = juce::File::createTempFile(".txt");
    const int raw = std::system((command + " > " + log.getFullPathName().quoted().toStdString() + " 2>&1").c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const std::string text = log.loadFileAsString().toStdString();
    log.deleteFile();
    return text;
}

// "Key : value" lines of soxi's report.
std::map<std::string, std::string> soxiFields(const juce::File& file)
{
    int status = 0;
    const std::string text = output("soxi " + file.getFullPathName().quoted().toStdString(), status);
    std::map<std::string, std::string> fields;
    if (status != 0)
        return fields;
    for (const auto& line : juce::StringArray::fromLines(juce::String(text)))
        if (line.contains(":"))
            fields[line.upToFirstOccurrenceOf(":", false, false).trim().toStdString()] =
                line.fromFirstOccurrenceOf(":", false, false).trim().toStdString();
    return fields;
}

struct Combination
{
    int rate;
    int bits;
    FileType type;
    int channels;
};

std::string describe(const Combination& c)
{
    return std::to_string(c.rate) + " Hz " + std::to_string(c.bits) + "-bit " + kvexport::typeName(c.type).toStdString()
           + (c.channels == 1 ? " mono" : " stereo");
}

std::vector<Combination> everyCombination()
{
    std::vector<Combination> list;
    for (int rate : kvexport::kExportRates)
        for (int bits : { 16, 24, 32 })
            for (FileType type : { FileType::wav, FileType::aiff, FileType::flac })
                for (int channels : { 1, 2 })
                    if (!(type == FileType::flac && bits == 32))
                        list.push_back({ rate, bits, type, channels });
    return list;
}

} // namespace

TEST(AudioFormats, EveryCombinationIsReadBackAsWrittenByProgramsWeDidNotWrite)
{
    TempFolder t;
    const auto combinations = everyCombination();
    ASSERT_EQ(combinations.size(), 4u * (3 * 3 - 1) * 2);
    for (const auto& c : combinations)
    {
        SCOPED_TRACE(describe(c));
        const kv::Rendered hit = testHit(c.rate);
        const kvexport::AudioFileFormat format { static_cast<double>(c.rate), c.bits, c.type, c.channels };
        const juce::File file = t.dir.getChildFile(juce::String(describe(c)).replaceCharacter(' ', '_')
                                                   + kvexport::extension(c.type));
        juce::String error;
        ASSERT_TRUE(kvexport::writeAudio(file, hit, format, 1.0f, &error)) << error;

        // SoX's own readers (and libFLAC for FLAC).
        auto f = soxiFields(file);
        EXPECT_EQ(f["Channels"], std::to_string(c.channels));
        EXPECT_EQ(f["Sample Rate"], std::to_string(c.rate));
        const std::string encoding = f["Sample Encoding"];
        EXPECT_EQ(encoding.rfind(std::to_string(c.bits) + "-bit ", 0), 0u) << encoding;
        const char* kind = c.type == FileType::flac ? "FLAC" : c.bits == 32 ? "Floating Point PCM" : "Signed Integer PCM";
        EXPECT_NE(encoding.find(kind), std::string::npos) << encoding;
        int status = 0;
        // Its last line: soxi warns that a float WAV's format chunk has no
        // extension field (the framework's WAV writer leaves it out; every
        // reader here takes the file).
        const std::string type = output("soxi -t " + file.getFullPathName().quoted().toStdString(), status);
        EXPECT_EQ(juce::StringArray::fromLines(juce::String(type).trim()).strings.getLast().trim(), c.type == FileType::wav    ? "wav"
                                             : c.type == FileType::flac ? "flac"
                                             : c.bits == 32             ? "aifc"
                                                                        : "aiff");
        if (c.type == FileType::flac)
        {
            EXPECT_EQ(status, 0);
            output("flac -t -s " + file.getFullPathName().quoted().toStdString(), status);
            EXPECT_EQ(status, 0) << "flac -t finds the file damaged";
        }

        // The samples, through libsndfile: floats exactly, integers within
        // their rounding (16-bit: plus the dither's +-1 LSB), one channel as
        // the mean of the two.
        kv::Rendered back;
        kvexport::AudioFileInfo info;
        ASSERT_TRUE(kvexport::readAudio(file, back, &info));
        EXPECT_EQ(info.channels, c.channels);
        ASSERT_EQ(back.left.size(), hit.left.size());
        const double step = c.bits == 16 ? 1.0 / 32768 : 1.0 / 8388608;
        const double tolerance = c.bits == 32 ? 0.0 : c.bits == 16 ? 1.5 * step : 1.01 * step;
        double worst = 0.0;
        for (size_t i = 0; i < hit.left.size(); ++i)
        {
            const float l = c.channels == 1 ? (hit.left[i] + hit.right[i]) * 0.5f : hit.left[i];
            const float r = c.channels == 1 ? l : hit.right[i];
            worst = std::max({ worst, std::fabs(static_cast<double>(back.left[i]) - l),
                               std::fabs(static_cast<double>(back.right[i]) - r) });
        }
        EXPECT_LE(worst, tolerance);
    }
}

// The integers of a 24-bit file are the same whichever type holds them, and
// so are a 16-bit file's, dither and all.
TEST(AudioFormats, IntegerFilesOfEveryTypeHoldTheSameSamples)
{
    TempFolder t;
    const kv::Rendered hit = testHit(48000.0);
    for (int bits : { 16, 24 })
    {
        std::vector<kv::Rendered> read;
        for (FileType type : { FileType::wav, FileType::aiff, FileType::flac })
        {
            const juce::File file = t.dir.getChildFile(juce::String(bits) + kvexport::extension(type));
            ASSERT_TRUE(kvexport::writeAudio(file, hit, { 48000.0, bits, type, 2 }, 0.8f));
            read.emplace_back();
            ASSERT_TRUE(kvexport::readAudio(file, read.back()));
        }
        EXPECT_EQ(read[0].left, read[1].left) << bits << "-bit AIFF";
        EXPECT_EQ(read[0].right, read[2].right) << bits << "-bit FLAC";
    }
}

// A file longer than the writer's 2 MB window goes out in pieces, and the
// encoders' final headers (AIFF's sizes, FLAC's stream info with its length
// and checksum) land at the start of the file all the same.
TEST(AudioFormats, LongFilesAreWholeInEveryType)
{
    TempFolder t;
    // Noise, which FLAC cannot pack small: 12 s at 96 kHz, 6.9 MB as 24 bits.
    kv::Rendered hit;
    std::uint32_t x = 1;
    for (int i = 0; i < 12 * 96000; ++i)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        hit.left.push_back(static_cast<float>(x) / 4294967296.0f - 0.5f);
        hit.right.push_back(-hit.left.back());
    }
    for (FileType type : { FileType::wav, FileType::aiff, FileType::flac })
    {
        SCOPED_TRACE(kvexport::typeName(type).toStdString());
        const juce::File file = t.dir.getChildFile("long" + kvexport::extension(type));
        ASSERT_TRUE(kvexport::writeAudio(file, hit, { 96000.0, 24, type, 2 }));
        EXPECT_GT(file.getSize(), juce::int64 { 3 } << 20);
        kv::Rendered back;
        ASSERT_TRUE(kvexport::readAudio(file, back));
        EXPECT_EQ(back.size(), hit.size());
        int status = 0;
        const std::string samples = output("soxi -s " + file.getFullPathName().quoted().toStdString(), status);
        EXPECT_EQ(juce::String(samples).trim(), juce::String(static_cast<juce::int64>(hit.size())));
        if (type == FileType::flac)
        {
            output("flac -t -s " + file.getFullPathName().quoted().toStdString(), status);
            EXPECT_EQ(status, 0) << "flac -t finds the file damaged (its MD5 or length)";
        }
    }
}

// The default format's file is exactly what the framework's WAV writer makes
// of the samples, the bytes every WAV export has had: the writer's windows,
// its hand-over in pieces and the rename change nothing in them.
TEST(AudioFormats, DefaultWavIsTheWavWritersOwnBytes)
{
    TempFolder t;
    // Longer than the writer's 2 MB window, so the file goes out in pieces.
    const kv::Rendered hit = testHit(48000.0, 8.0);
    for (int bits : { 24, 32 })
        for (float gain : { 1.0f, 1.7f })
        {
            SCOPED_TRACE(std::to_string(bits) + "-bit, gain " + std::to_string(gain));
            juce::MemoryBlock expected;
            {
                juce::AudioBuffer<float> b(2, static_cast<int>(hit.size()));
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    b.setSample(0, i, hit.left[static_cast<size_t>(i)] * gain);
                    b.setSample(1, i, hit.right[static_cast<size_t>(i)] * gain);
                }
                auto* stream = new juce::MemoryOutputStream(expected, false);
                std::unique_ptr<juce::AudioFormatWriter> w(juce::WavAudioFormat().createWriterFor(stream, 48000.0, 2, bits, {}, 0));
                ASSERT_NE(w, nullptr);
                w->writeFromAudioSampleBuffer(b, 0, b.getNumSamples());
            }
            const juce::File file = t.dir.getChildFile("default.wav");
            ASSERT_TRUE(kvexport::writeAudio(file, hit, { 48000.0, bits, FileType::wav, 2 }, gain));
            juce::MemoryBlock written;
            ASSERT_TRUE(file.loadFileAsData(written));
            EXPECT_TRUE(written == expected) << written.getSize() << " bytes against " << expected.getSize();
        }
}

// A sine of 0.3 LSB: rounded without dither it would be silence. With TPDF
// dither it comes through in the mean, and the error (file minus signal) is
// noise of 1/4 LSB squared, with no trace of the signal, and white.
TEST(Dither, SixteenBitFilesAreDitheredAfterTheGainNotTruncated)
{
    TempFolder t;
    constexpr double kLsb = 1.0 / 32768;
    constexpr int n = 1 << 16;
    constexpr float gain = 1000.0f; // normalising a very quiet hit: the dither comes after it
    kv::Rendered quiet;
    std::vector<double> signal(n);
    for (int i = 0; i < n; ++i)
    {
        signal[static_cast<size_t>(i)] = 0.3 * kLsb * std::sin(2.0 * kPi * 441.0 * i / 48000.0);
        quiet.left.push_back(static_cast<float>(signal[static_cast<size_t>(i)] / gain));
        quiet.right.push_back(static_cast<float>(signal[static_cast<size_t>(i)] / gain));
    }
    const juce::File file = t.dir.getChildFile("quiet.wav");
    ASSERT_TRUE(kvexport::writeAudio(file, quiet, { 48000.0, 16, FileType::wav, 2 }, gain));
    kv::Rendered back;
    ASSERT_TRUE(kvexport::readAudio(file, back));
    ASSERT_EQ(back.left.size(), static_cast<size_t>(n));

    std::vector<double> error(n);
    double sumSq = 0.0, projection = 0.0, norm = 0.0, nonZero = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double s = signal[static_cast<size_t>(i)];
        const double e = back.left[static_cast<size_t>(i)] - s;
        error[static_cast<size_t>(i)] = e / kLsb;
        sumSq += (e / kLsb) * (e / kLsb);
        projection += back.left[static_cast<size_t>(i)] * s;
        norm += s * s;
        nonZero += back.left[static_cast<size_t>(i)] != 0.0f ? 1.0 : 0.0;
    }
    // Dither of +-1 LSB moves a quarter or more of the samples off zero.
    EXPECT_GT(nonZero, 0.2 * n) << "the quiet sine was rounded to silence";
    // The sine's amplitude, recovered from the file, within 10 %.
    EXPECT_NEAR(projection / norm, 1.0, 0.1);
    // TPDF: 1/12 LSB^2 of rounding plus 1/6 of the dither.
    EXPECT_NEAR(sumSq / n, 0.25, 0.025);
    // The error does not follow the signal, and is white: no correlation with
    // the signal, nor between neighbouring samples.
    double withSignal = 0.0, signalSq = 0.0;
    for (int i = 0; i < n; ++i)
    {
        withSignal += error[static_cast<size_t>(i)] * signal[static_cast<size_t>(i)] / kLsb;
        signalSq += signal[static_cast<size_t>(i)] / kLsb * signal[static_cast<size_t>(i)] / kLsb;
    }
    EXPECT_LT(std::fabs(withSignal / std::sqrt(signalSq * sumSq)), 0.02);
    for (int lag = 1; lag <= 8; ++lag)
    {
        double r = 0.0;
        for (int i = lag; i < n; ++i)
            r += error[static_cast<size_t>(i)] * error[static_cast<size_t>(i - lag)];
        EXPECT_LT(std::fabs(r / sumSq), 0.02) << "lag " << lag;
    }
    // The two channels carry independent dither.
    double across = 0.0;
    for (int i = 0; i < n; ++i)
        across += (back.left[static_cast<size_t>(i)] - signal[static_cast<size_t>(i)])
                  * (back.right[static_cast<size_t>(i)] - signal[static_cast<size_t>(i)]) / (kLsb * kLsb);
    EXPECT_LT(std::fabs(across / sumSq), 0.02);

    // Digital silence stays silent, and the same samples give the same file.
    const juce::File silent = t.dir.getChildFile("silent.flac");
    ASSERT_TRUE(kvexport::writeAudio(silent, kv::Rendered { std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f) },
                                     { 48000.0, 16, FileType::flac, 2 }));
    ASSERT_TRUE(kvexport::readAudio(silent, back));
    EXPECT_EQ(back.left, std::vector<float>(1000, 0.0f));
    const juce::File again = t.dir.getChildFile("again.wav");
    ASSERT_TRUE(kvexport::writeAudio(again, quiet, { 48000.0, 16, FileType::wav, 2 }, gain));
    EXPECT_TRUE(again.hasIdenticalContentTo(file));
}

TEST(ExportFormat, SettingsTextsAndLimits)
{
    const kvexport::ExportFormat defaults;
    EXPECT_EQ(kvexport::describe(defaults), juce::String::fromUTF8("48 kHz \xc2\xb7 24-bit \xc2\xb7 WAV"));
    EXPECT_EQ(kvexport::describe({ 44100, 16, FileType::flac, true }),
              juce::String::fromUTF8("44.1 kHz \xc2\xb7 16-bit \xc2\xb7 FLAC \xc2\xb7 mono"));
    EXPECT_EQ(kvexport::describe({ kvexport::kHostRate, 32, FileType::aiff, false }, 88200.0),
              juce::String::fromUTF8("Host 88.2 kHz \xc2\xb7 32-bit float \xc2\xb7 AIFF"));
    EXPECT_EQ(kvexport::rateText(22050), "22.05 kHz");

    // The host's rate, when there is one that a file can hold.
    EXPECT_EQ(kvexport::resolved({ kvexport::kHostRate }, 44100.0).rate, 44100);
    EXPECT_EQ(kvexport::resolved({ kvexport::kHostRate }, 0.0).rate, 48000);
    EXPECT_EQ(kvexport::resolved({ kvexport::kHostRate }, std::nan("")).rate, 48000);
    EXPECT_EQ(kvexport::resolved({ kvexport::kHostRate }, 1e9).rate, 48000);
    EXPECT_EQ(kvexport::resolved({ 96000 }, 44100.0).rate, 96000);

    // What cannot be written is refused, and limited to what can.
    EXPECT_FALSE(kvexport::checkFormat({ 48000, 32, FileType::flac, false }).isEmpty());
    EXPECT_EQ(kvexport::limited({ 48000, 32, FileType::flac, false }).bits, 24);
    EXPECT_FALSE(kvexport::checkFormat({ 48000, 20, FileType::wav, false }).isEmpty());
    EXPECT_EQ(kvexport::limited({ 48000, 20, FileType::wav, false }).bits, 24);
    EXPECT_FALSE(kvexport::checkFormat({ 1000000, 24, FileType::wav, false }).isEmpty());
    EXPECT_EQ(kvexport::limited({ 1000000, 24, FileType::wav, false }).rate, 48000);
    EXPECT_TRUE(kvexport::checkFormat({ kvexport::kHostRate, 16, FileType::aiff, true }).isEmpty());

    FileType type {};
    EXPECT_TRUE(kvexport::typeOfFileName("dir.flac/kick.AIFF", type));
    EXPECT_EQ(type, FileType::aiff);
    EXPECT_FALSE(kvexport::typeOfFileName("kit.flac/kick", type));
    EXPECT_FALSE(kvexport::typeOfFileName("kick.mp3", type));
}

// Mono applies to centred sounds: one channel, the mean, normalised on its own
// samples; a sound panned off the centre keeps its two channels.
TEST(ExportFormat, MonoForCentredSoundsOnly)
{
    TempFolder t;
    KorvaneProcessor proc;
    kv::KitParams snapshot = proc.currentKitParams();
    const int snare = kv::instIndex(kv::Inst::snare);
    const int pan = snare * kv::kSlotsPerInst + kv::kPan;
    const kvexport::ExportFormat mono { 44100, 16, FileType::flac, true };

    snapshot[pan] = 0.005f; // reads "C"
    auto centred = kvexport::exportHit(snapshot, "Default", snare, 1, t.dir, true, "stamp", nullptr, mono);
    ASSERT_TRUE(centred.ok()) << centred.error;
    EXPECT_EQ(centred.written.getFileName(), "Snare stamp.flac");
    kv::Rendered back;
    kvexport::AudioFileInfo info;
    ASSERT_TRUE(kvexport::readAudio(centred.written, back, &info));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_NEAR(kvexport::peakOf(back), kvexport::kNormalisedPeak, 1.5f / 32768);

    snapshot[pan] = -0.3f;
    auto panned = kvexport::exportHit(snapshot, "Default", snare, 1, t.dir, true, "stamp2", nullptr, mono);
    ASSERT_TRUE(panned.ok()) << panned.error;
    ASSERT_TRUE(kvexport::readAudio(panned.written, back, &info));
    EXPECT_EQ(info.channels, 2);
    EXPECT_NE(back.left, back.right);
}

// Every export in another format: names with its extension, files in its
// rate, the sampler texts naming those files; a format that cannot be
// written fails before anything is made.
TEST(ExportFormat, ExportsAndSamplerTextsFollowTheFormat)
{
    TempFolder t;
    KorvaneProcessor proc;
    const auto snapshot = proc.currentKitParams();
    const kvexport::ExportFormat aiff { 88200, 24, FileType::aiff, false };

    const auto kit = kvexport::exportKit(snapshot, "Default", t.dir, true, "stamp", nullptr, aiff);
    ASSERT_TRUE(kit.ok()) << kit.error;
    ASSERT_EQ(kit.files.size(), 6u);
    EXPECT_EQ(kit.files[0].getFileName(), "1 Kick.aif");
    kvexport::AudioFileInfo info;
    kv::Rendered back;
    ASSERT_TRUE(kvexport::readAudio(kit.files[3], back, &info));
    EXPECT_EQ(info.sampleRate, 88200.0);
    // Rendered at 88.2 kHz, not 48: a tom of the same length in seconds.
    const kv::Rendered tom48 = kv::renderHit(snapshot, kv::Inst::tom, 48000.0f, 1.0f, 6.0f, false, 1);
    EXPECT_NEAR(static_cast<double>(back.size()) / 88200.0, static_cast<double>(tom48.size()) / 48000.0, 0.02);

    const auto x8 = kvexport::exportHit(snapshot, "Default", 1, 3, t.dir, false, "stamp", nullptr, aiff);
    ASSERT_TRUE(x8.ok()) << x8.error;
    EXPECT_EQ(x8.files[2].getFileName(), "Snare 03.aif");
    EXPECT_TRUE(x8.files[2].existsAsFile());
    const auto drag = kvexport::exportDragOut(snapshot, 0, t.dir, true, "stamp", nullptr, aiff);
    EXPECT_EQ(drag.written.getFileName(), "Kick stamp.aif");

    const auto before = t.dir.findChildFiles(juce::File::findFilesAndDirectories, true).size();
    const kvexport::ExportFormat floatFlac { 48000, 32, FileType::flac, false };
    EXPECT_FALSE(kvexport::exportHit(snapshot, "Default", 0, 1, t.dir, true, "later", nullptr, floatFlac).ok());
    EXPECT_FALSE(kvexport::exportKit(snapshot, "Default", t.dir, true, "later", nullptr, floatFlac).ok());
    kvexport::InstrumentOptions refused;
    refused.format = floatFlac;
    EXPECT_FALSE(kvexport::exportInstrument(snapshot, "Default", kvexport::Format::sfz, refused, t.dir, "later").ok());
    EXPECT_EQ(t.dir.findChildFiles(juce::File::findFilesAndDirectories, true).size(), before);

    // The sampler files name the samples with their extension; DrumGizmo's
    // kit states their rate, and a mono drum's sample feeds both channels.
    kvexport::InstrumentOptions o;
    o.layers = 1;
    o.roundRobins = 1;
    o.format = { 44100, 16, FileType::flac, true };
    EXPECT_TRUE(kvexport::sfzText(o).contains("sample=kick_v01_rr01.flac"));
    EXPECT_TRUE(kvexport::hydrogenDrumkitXml("Korvane Test", o).contains("<filename>kick_v01_rr01.flac</filename>"));
    EXPECT_TRUE(kvexport::drumGizmoKitXml("K", 44100).contains("samplerate=\"44100\""));
    const auto sources = kvexport::kitSources();
    const auto dgMono = kvexport::drumGizmoInstrumentXml(sources[0], o, 1);
    EXPECT_TRUE(dgMono.contains("channel=\"Right\" file=\"../samples/kick_v01_rr01.flac\" filechannel=\"1\"")) << dgMono;
    EXPECT_TRUE(kvexport::drumGizmoInstrumentXml(sources[0], o, 2).contains("channel=\"Right\" file=\"../samples/kick_v01_rr01.flac\" filechannel=\"2\""));

    const auto dg = kvexport::exportInstrument(snapshot, "Default", kvexport::Format::drumgizmo, o, t.dir, "stamp");
    ASSERT_TRUE(dg.ok()) << dg.error;
    ASSERT_TRUE(kvexport::readAudio(dg.folder.getChildFile("samples/snare_v01_rr01.flac"), back, &info));
    EXPECT_EQ(info.sampleRate, 44100.0);
    EXPECT_EQ(info.channels, kvexport::isCentred(snapshot, kv::instIndex(kv::Inst::snare)) ? 1 : 2);
}
