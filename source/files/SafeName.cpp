#include "SafeName.h"

#include <cstdint>

namespace kvfiles
{

namespace
{

// Decodes one UTF-8 sequence at s[i]; false for a malformed, overlong or
// surrogate sequence.
bool nextCodePoint(const std::string& s, std::size_t& i, std::uint32_t& cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    int extra = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80)
    {
        cp = b0;
        ++i;
        return true;
    }
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1Fu; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0Fu; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07u; min = 0x10000; }
    else
        return false;
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return false; // cut short
    for (int k = 1; k <= extra; ++k)
    {
        const unsigned char b = byte(i + static_cast<std::size_t>(k));
        if ((b & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    i += static_cast<std::size_t>(extra) + 1;
    return true;
}

bool isControl(std::uint32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

// Characters that change how a name looks without being seen themselves.
bool isInvisibleOrReordering(std::uint32_t cp)
{
    return cp == 0x00AD                       // soft hyphen
           || cp == 0x061C                    // Arabic letter mark
           || cp == 0x180E                    // Mongolian vowel separator
           || (cp >= 0x200B && cp <= 0x200F)  // zero-width space, joiners, LRM, RLM
           || (cp >= 0x202A && cp <= 0x202E)  // bidirectional embeddings and overrides
           || (cp >= 0x2060 && cp <= 0x2064)  // word joiner and invisible operators
           || (cp >= 0x2066 && cp <= 0x2069)  // bidirectional isolates
           || cp == 0xFEFF;                   // zero-width no-break space (byte order mark)
}

} // namespace

std::string nameProblem(const std::string& name)
{
    if (name.empty())
        return "is empty";
    if (name.size() > kMaxNameBytes)
        return "is too long for a file name (" + std::to_string(name.size()) + " bytes in UTF-8; at most "
               + std::to_string(kMaxNameBytes) + ")";
    if (name[0] == '~')
        return "cannot start with \"~\" (it would stand for the home folder)";
    if (name[0] == '.')
        return "cannot start with \".\" (\".\" and \"..\" lead out of the folder, and other such names are hidden files)";

    for (std::size_t i = 0; i < name.size();)
    {
        std::uint32_t cp = 0;
        if (!nextCodePoint(name, i, cp))
            return "is not valid UTF-8 text";
        if (cp == '/' || cp == '\\')
            return "cannot contain \"/\" or \"\\\" (they separate folders in a path)";
        if (isControl(cp))
            return "cannot contain control characters such as line breaks or tabs";
        if (cp == 0x2028 || cp == 0x2029)
            return "cannot contain line or paragraph separators";
        if (isInvisibleOrReordering(cp))
            return "cannot contain invisible or text-direction characters, which make a name look different from what it is";
    }
    return {};
}

} // namespace kvfiles
