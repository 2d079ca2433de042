/*
 * Small helpers shared by the sampler writers: XML escaping, compact numbers, the hat test, and
 * writing a finished text file through the project's file writer.
 */
#include "SamplerText.h"

#include "files/SafeWrite.h"
#include "model/Catalogue.h"

namespace kvexport
{

juce::String xmlEscape(const juce::String& s)
{
    // The ampersand goes first; replaced later, it would turn the "&" of "&lt;" into "&amp;lt;".
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("\"", "&quot;");
}

juce::String number(double v)
{
    // Six decimals, then trailing zeros trimmed: 31.5 / 127 gives "0.248031".
    juce::String s(v, 6);
    // "0.500000" -> "0.5", "1.000000" -> "1"
    if (s.containsChar('.'))
    {
        // Trimming only when there is a decimal point keeps the zeros of a whole number such as
        // "100".
        s = s.trimCharactersAtEnd("0");
        if (s.endsWithChar('.'))
            s = s.dropLastCharacters(1);
    }
    return s;
}

bool isHat(int inst)
{
    return inst == static_cast<int>(kv::Inst::chat) || inst == static_cast<int>(kv::Inst::ohat);
}

bool writeText(const juce::File& file, const juce::String& text, juce::String& error)
{
    std::string why;
    if (!kvfiles::makeFolders(file.getParentDirectory().getFullPathName().toStdString(), why))
    {
        error = juce::String(why);
        return false;
    }
    // Dropping every carriage return leaves "\n" as the only line end, whatever the text held.
    const juce::String withLineEnds = text.removeCharacters("\r");
    const auto written = kvfiles::writeFile(file.getFullPathName().toStdString(), withLineEnds.toRawUTF8(),
                                            withLineEnds.getNumBytesAsUTF8(), kvfiles::IfTaken::fail);
    if (!written)
        error = juce::String(written.error);
    return written.ok;
}

} // namespace kvexport
