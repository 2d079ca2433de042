/*
 * Reads the shared audio-format options into a kvexport::ExportFormat. A command appends the four
 * definitions with withAudioFormat and parses the arguments. It then calls parseAudioFormat, which
 * checks each option given and overwrites only that field of format. Commands that write one named
 * file also call chooseOutputType afterwards, to reconcile the name's extension with --audio. The
 * menu rates in errors and help both come from kvexport::kExportRates.
 */
#include "AudioFormatOptions.h"

#include <iterator>

namespace kvcli
{

namespace
{

std::string offeredRates()
{
    std::string list;
    // Joins the rates with ", " and puts " or " before the last one. Four rates give "a, b, c or
    // d", two give "a or b", and a single rate stands alone.
    const int n = static_cast<int>(std::size(kvexport::kExportRates));
    for (int i = 0; i < n; ++i)
        list += (i == 0 ? "" : i == n - 1 ? " or " : ", ") + std::to_string(kvexport::kExportRates[i]);
    return list;
}

bool isOffered(long long rate)
{
    for (int r : kvexport::kExportRates)
        if (r == rate)
            return true;
    return false;
}

} // namespace

std::vector<OptionDef> audioFormatOptionDefs()
{
    // None of these is repeatable, so parseArgs refuses a second --rate. --mono is the only one
    // that takes no value.
    return { { "--rate", true, false }, { "--bits", true, false }, { "--audio", true, false }, { "--mono", false, false } };
}

std::vector<OptionDef> withAudioFormat(std::vector<OptionDef> defs)
{
    const auto format = audioFormatOptionDefs();
    defs.insert(defs.end(), format.begin(), format.end());
    return defs;
}

bool parseAudioFormat(const ParsedArgs& a, RateChoice rates, kvexport::ExportFormat& format, std::string& error)
{
    if (a.has("--rate"))
    {
        const std::string text = a.value("--rate");
        long long rate = 0;
        if (!parseInteger(text, rate))
        {
            error = "--rate: \"" + text + "\" is not a whole number of Hz";
            return false;
        }
        // With RateChoice::offered, the menu check comes first, so its message lists the menu
        // rates. The range check below still applies under both choices.
        if (rates == RateChoice::offered && !isOffered(rate))
        {
            error = "--rate: " + text + " is not " + offeredRates();
            return false;
        }
        if (rate < kvexport::kMinRate || rate > kvexport::kMaxRate)
        {
            error = "--rate: " + text + " is outside " + std::to_string(kvexport::kMinRate) + " .. "
                    + std::to_string(kvexport::kMaxRate);
            return false;
        }
        format.rate = static_cast<int>(rate);
    }
    if (a.has("--bits"))
    {
        const std::string b = a.value("--bits");
        // Compared as text, so "24.0" or "+24" are refused even though they name an accepted
        // number.
        if (b != "16" && b != "24" && b != "32")
        {
            error = "--bits: \"" + b + "\" is not 16, 24 or 32";
            return false;
        }
        // Anything that is not "16" or "24" has already been narrowed to "32" by the check above.
        format.bits = b == "16" ? 16 : b == "24" ? 24 : 32;
    }
    if (a.has("--audio"))
    {
        kvexport::FileType type {};
        // The value is read twice, once for parseType and once for the message. Both reads return
        // the last --audio given.
        if (!kvexport::parseType(juce::String(a.value("--audio")), type))
        {
            error = "--audio: \"" + a.value("--audio") + "\" is not wav, aiff or flac";
            return false;
        }
        format.type = type;
    }
    if (a.has("--mono"))
        format.mono = true;
    // Checked after every option is applied, so the combination is judged as a whole. Fields
    // format already held count too: --bits 32 with a FLAC type set earlier fails here as well.
    if (const juce::String why = kvexport::checkFormat(format); why.isNotEmpty())
    {
        // The hint names the bit depths FLAC accepts, matching the help text.
        error = why.toStdString() + " (--bits 16 or 24 with --audio flac)";
        return false;
    }
    return true;
}

bool chooseOutputType(const ParsedArgs& a, const std::string& output, kvexport::ExportFormat& format,
                      std::string& error)
{
    kvexport::FileType named {};
    // hasType is false for a name whose extension names no audio type. format.type then stays as
    // parseAudioFormat left it.
    const bool hasType = kvexport::typeOfFileName(juce::String(output), named);
    if (a.has("--audio"))
    {
        // Expects parseAudioFormat to have run, so format.type already holds the --audio value.
        // For example, "-o hit.wav --audio flac" fails here.
        if (hasType && named != format.type)
        {
            error = output + ": the name is that of a " + kvexport::typeName(named).toStdString() + " file, but --audio is "
                    + a.value("--audio");
            return false;
        }
        // The bits were already checked against this type by parseAudioFormat, so nothing more is
        // checked.
        return true;
    }
    if (hasType)
        format.type = named;
    // A type taken from the extension is checked against the bits again: "out.flac" with --bits 32
    // fails here, with the file name in front of the reason.
    if (const juce::String why = kvexport::checkFormat(format); why.isNotEmpty())
    {
        error = output + ": " + why.toStdString();
        return false;
    }
    return true;
}

std::string audioFormatHelp(RateChoice rates, const std::string& fallbackRate)
{
    // Help shows the menu list for RateChoice::offered and the kMinRate .. kMaxRate span
    // otherwise, mirroring the checks in parseAudioFormat.
    const std::string rateLine = rates == RateChoice::offered
                                     ? offeredRates()
                                     : std::to_string(kvexport::kMinRate) + " .. " + std::to_string(kvexport::kMaxRate);
    return "  --rate HZ          sample rate, " + rateLine + " (default " + fallbackRate + ");\n"
           "                     the hits are rendered at it, not resampled\n"
           "  --bits 16|24|32    16: integer with TPDF dither; 24: integer; 32: float, the\n"
           "                     samples as rendered (default 24). Integers are clipped at\n"
           "                     full scale.\n"
           "  --audio wav|aiff|flac  the file type (default wav); FLAC holds 16 or 24 bits\n"
           "  --mono             one channel, the mean of left and right, for every sound\n"
           "                     whose pan reads \"C\"; a sound panned off the centre stays\n"
           "                     stereo, so no file loses its pan\n";
}

} // namespace kvcli
