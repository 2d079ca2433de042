/*
 * Turns the export setting into text, checks and repairs it, and derives the format of each file.
 * checkFormat and limited apply the same three tests in the same order: one reports the first test
 * that fails, the other replaces the field that fails it. resolved then swaps kHostRate for a
 * concrete rate before rendering. fileFormat combines the resolved setting with the sound's pan,
 * so one setting can give mono and stereo files side by side. Nothing here keeps state.
 */
#include "ExportFormat.h"

#include <cmath>

namespace kvexport
{

namespace
{

// The separator describe puts between parts, built from explicit UTF-8 bytes so it does not depend
// on how the source file is encoded.
const juce::String kMiddleDot = juce::String::fromUTF8(" \xc2\xb7 ");

bool isWritableRate(double rate)
{
    return rate >= kMinRate && rate <= kMaxRate;
}

} // namespace

juce::String typeName(FileType type)
{
    switch (type)
    {
        case FileType::wav: return "WAV";
        case FileType::aiff: return "AIFF";
        case FileType::flac: return "FLAC";
    }
    // Reached only for a value outside the three enumerators, which gets an empty name.
    return {};
}

juce::String typeId(FileType type)
{
    return typeName(type).toLowerCase();
}

bool parseType(const juce::String& text, FileType& type)
{
    // Matching against typeId ignores case, so "WAV", "wav" and "Wav" all give wav.
    for (FileType t : { FileType::wav, FileType::aiff, FileType::flac })
        if (text.equalsIgnoreCase(typeId(t)))
        {
            type = t;
            return true;
        }
    // The short form is the one extension() writes for AIFF, so typeOfFileName recognises the .aif
    // files exports produce.
    if (text.equalsIgnoreCase("aif"))
    {
        type = FileType::aiff;
        return true;
    }
    return false;
}

juce::String extension(FileType type)
{
    switch (type)
    {
        case FileType::wav: return ".wav";
        case FileType::aiff: return ".aif";
        case FileType::flac: return ".flac";
    }
    return {};
}

bool typeOfFileName(const juce::String& name, FileType& type)
{
    const int dot = name.lastIndexOfChar('.');
    const int slash = name.lastIndexOfChar('/');
    // A dot before the last slash belongs to a folder: "take.1/kick" has its dot at 4 and its
    // slash at 6, so it has no extension.
    if (dot < 0 || dot < slash)
        return false;
    return parseType(name.substring(dot + 1), type);
}

juce::String checkFormat(const ExportFormat& f)
{
    // kHostRate (0) passes this test; resolved replaces it later.
    if (f.rate != kHostRate && !isWritableRate(f.rate))
        return "the sample rate " + juce::String(f.rate) + " Hz is outside " + juce::String(kMinRate) + " .. "
               + juce::String(kMaxRate);
    if (f.bits != 16 && f.bits != 24 && f.bits != 32)
        return juce::String(f.bits) + "-bit samples cannot be written (16, 24 or 32)";
    if (f.type == FileType::flac && f.bits == 32)
        return "FLAC holds 16- or 24-bit integer samples, not 32-bit float";
    return {};
}

ExportFormat limited(ExportFormat f)
{
    const ExportFormat defaults;
    if (f.rate != kHostRate && !isWritableRate(f.rate))
        f.rate = defaults.rate;
    if (f.bits != 16 && f.bits != 24 && f.bits != 32)
        f.bits = defaults.bits;
    // Runs after the bits repair, so FLAC at 20 bits first becomes the default 24, and FLAC at 32
    // becomes 24 here.
    if (f.type == FileType::flac && f.bits == 32)
        f.bits = 24;
    return f;
}

ExportFormat resolved(ExportFormat f, double hostRate)
{
    if (f.rate == kHostRate)
        f.rate = std::isfinite(hostRate) && isWritableRate(hostRate) ? static_cast<int>(std::lround(hostRate))
                                                                     : kDefaultRate;
    return f;
}

juce::String rateText(int rate)
{
    // Whole kHz without decimals, others with as many as they need (44.1, 22.05).
    juce::String khz(rate / 1000.0, 3);
    // 22050 starts as "22.050" and loses one zero; 40000 starts as "40.000" and loses the zeros
    // and the dot, and the containsChar test then keeps the 0 of "40".
    while (khz.containsChar('.') && (khz.endsWithChar('0') || khz.endsWithChar('.')))
        khz = khz.dropLastCharacters(1);
    return khz + " kHz";
}

juce::String bitsText(int bits)
{
    return juce::String(bits) + (bits == 32 ? "-bit float" : "-bit");
}

juce::String describe(const ExportFormat& f, double hostRate)
{
    const ExportFormat r = resolved(f, hostRate);
    // The number comes from the resolved rate, while "Host " shows that the setting follows the
    // host.
    juce::String text = (f.rate == kHostRate ? "Host " : "") + rateText(r.rate) + kMiddleDot + bitsText(f.bits)
                        + kMiddleDot + typeName(f.type);
    if (f.mono)
        text << kMiddleDot << "mono";
    return text;
}

bool isCentred(const kv::KitParams& snapshot, int inst)
{
    // An instrument out of range counts as not centred, so its file stays stereo.
    if (inst < 0 || inst >= kv::kNumInsts)
        return false;
    return std::abs(snapshot[inst * kv::kSlotsPerInst + kv::kPan]) < kCentredPan;
}

AudioFileFormat fileFormat(const ExportFormat& f, bool centred)
{
    AudioFileFormat file;
    file.sampleRate = f.rate;
    file.bits = f.bits;
    file.type = f.type;
    // Mono needs both the setting and a centred sound; a panned sound keeps two channels.
    file.channels = f.mono && centred ? 1 : 2;
    return file;
}

AudioFileFormat fileFormat(const ExportFormat& f, const kv::KitParams& snapshot, int inst)
{
    return fileFormat(f, isCentred(snapshot, inst));
}

} // namespace kvexport
