#include "StateFormat.h"

#include "UserKits.h"

#include "files/SafeRead.h"
#include "model/Catalogue.h"
#include "model/Presets.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kvstate
{

const char* const kRootTag = "PARAMS";
const char* const kParamTag = "PARAM";
const char* const kProgramAttr = "program";
const char* const kSelectedAttr = "selected";
const char* const kKitNameAttr = "kitName";
const char* const kEditorScaleAttr = "editorScale";
const char* const kExportRateAttr = "exportRate";
const char* const kExportBitsAttr = "exportBits";
const char* const kExportFileAttr = "exportFile";
const char* const kExportChannelsAttr = "exportChannels";

namespace
{

// copyXmlToBinary's magic number 0x21324356, little-endian ("VC2!").
constexpr unsigned char kMagic[4] = { 0x56, 0x43, 0x32, 0x21 };
// Magic number, text length, and the zero byte after the text.
constexpr std::size_t kFrameBytes = 9;

const char* const kNotAState = "is not a Korvane state file";

juce::String notAState(const char* why)
{
    return juce::String(kNotAState) + " (" + why + ")";
}

bool startsWith(std::string_view text, std::size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// The text checks that need no parser (see the header). Korvane escapes "<"
// in attribute values, so a raw "<!" or "<?" never stands in a state it wrote.
bool checkText(std::string_view text, juce::String& error)
{
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
    {
        if (text[i] != '<')
            continue;
        if (text[i + 1] == '?' && i > 0)
        {
            error = notAState("it holds a processing instruction, which Korvane never writes");
            return false;
        }
        if (text[i + 1] == '!' && !startsWith(text, i, "<!--") && !startsWith(text, i, "<![CDATA["))
        {
            error = notAState("it holds a document type or entity declaration, which Korvane never writes");
            return false;
        }
    }

    // Nesting, counted as the parser will meet the elements: tags outside
    // comments, character data and the declaration, with quoted attribute
    // values (which may hold ">") skipped.
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '<')
            continue;
        const auto skipTo = [&](std::string_view end) {
            const auto at = text.find(end, i);
            return at == std::string_view::npos ? text.size() : at + end.size() - 1;
        };
        if (startsWith(text, i, "<!--"))
        {
            i = skipTo("-->");
            continue;
        }
        if (startsWith(text, i, "<![CDATA["))
        {
            i = skipTo("]]>");
            continue;
        }
        if (startsWith(text, i, "<?"))
        {
            i = skipTo("?>");
            continue;
        }
        const bool closing = i + 1 < text.size() && text[i + 1] == '/';
        char quote = 0;
        std::size_t end = i + 1;
        for (; end < text.size(); ++end)
        {
            const char c = text[end];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '>')
                break;
        }
        if (end >= text.size())
            break; // an unfinished tag: the parser stops there
        if (closing)
            depth = std::max(0, depth - 1);
        else if (text[end - 1] != '/' && ++depth > kMaxDepth)
        {
            error = notAState("its elements nest deeper than a state's");
            return false;
        }
        i = end;
    }
    return true;
}

// The decimal integer at the start of text (after spaces, with an optional
// sign) limited to lo..hi; 0, limited, when there is none. Unlike the
// framework's conversion it cannot overflow.
int clampedInt(const juce::String& text, int lo, int hi)
{
    auto p = text.trimStart().getCharPointer();
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = p.getAndAdvance() == '-';
    std::int64_t v = 0;
    while (*p >= '0' && *p <= '9' && v <= hi + std::int64_t(1) - std::int64_t(lo))
        v = v * 10 + (p.getAndAdvance() - '0');
    return static_cast<int>(juce::jlimit<std::int64_t>(lo, hi, negative ? -v : v));
}

// Character data and other text between elements carries nothing of a
// state; and of an attribute given twice only the first counts. The parser
// keeps both, the parameters read the first, and writing the tree back would
// keep the last: the state saved afterwards would not be the sound.
void tidy(juce::XmlElement& e)
{
    e.deleteAllTextElements();
    juce::StringArray names;
    juce::StringArray values;
    bool twice = false;
    for (int i = 0; i < e.getNumAttributes(); ++i)
    {
        if (names.contains(e.getAttributeName(i)))
        {
            twice = true;
            continue;
        }
        names.add(e.getAttributeName(i));
        values.add(e.getAttributeValue(i));
    }
    if (twice)
    {
        e.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            e.setAttribute(juce::Identifier(names[i]), values[i]);
    }
    for (auto* child : e.getChildIterator())
        tidy(*child);
}

// The stored word of a rate that follows the host.
const char* const kHostRateWord = "host";

// The export format's attributes, taken out of the tree: each one Korvane
// could have written counts, anything else leaves that part at the default.
kvexport::ExportFormat takeExportFormat(juce::ValueTree& tree)
{
    kvexport::ExportFormat f;
    const auto take = [&tree](const char* name) {
        const juce::String text = tree.getProperty(name).toString().trim();
        tree.removeProperty(name, nullptr);
        return text;
    };
    const juce::String rate = take(kExportRateAttr);
    if (rate.equalsIgnoreCase(kHostRateWord))
        f.rate = kvexport::kHostRate;
    else if (rate.isNotEmpty() && rate.length() <= 6 && rate.containsOnly("0123456789")
             && rate.getIntValue() >= kvexport::kMinRate && rate.getIntValue() <= kvexport::kMaxRate)
        f.rate = rate.getIntValue();
    const juce::String bits = take(kExportBitsAttr);
    if (bits == "16" || bits == "24" || bits == "32")
        f.bits = bits.getIntValue();
    kvexport::FileType type {};
    if (kvexport::parseType(take(kExportFileAttr), type))
        f.type = type;
    f.mono = take(kExportChannelsAttr).equalsIgnoreCase("mono");
    return kvexport::limited(f);
}

} // namespace

void writeExportFormat(juce::ValueTree& state, const kvexport::ExportFormat& format)
{
    const kvexport::ExportFormat defaults;
    if (format.rate != defaults.rate)
        state.setProperty(kExportRateAttr,
                          format.rate == kvexport::kHostRate ? juce::var(kHostRateWord) : juce::var(format.rate), nullptr);
    if (format.bits != defaults.bits)
        state.setProperty(kExportBitsAttr, format.bits, nullptr);
    if (format.type != defaults.type)
        state.setProperty(kExportFileAttr, kvexport::typeId(format.type), nullptr);
    if (format.mono)
        state.setProperty(kExportChannelsAttr, "mono", nullptr);
}

bool checkBlock(const void* data, std::size_t size, juce::String& error)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size == 0 || bytes == nullptr)
    {
        error = notAState("it is empty");
        return false;
    }
    if (size > kMaxStateBytes)
    {
        error = "is too large to be a state file (at most " + juce::String(kvfiles::describeSize(kMaxStateBytes)) + ")";
        return false;
    }
    if (size < kFrameBytes || std::memcmp(bytes, kMagic, sizeof(kMagic)) != 0)
    {
        error = kNotAState;
        return false;
    }
    const std::uint64_t textBytes = static_cast<std::uint64_t>(bytes[4]) | (static_cast<std::uint64_t>(bytes[5]) << 8)
                                    | (static_cast<std::uint64_t>(bytes[6]) << 16)
                                    | (static_cast<std::uint64_t>(bytes[7]) << 24);
    if (textBytes == 0)
    {
        error = notAState("it holds no settings");
        return false;
    }
    const std::uint64_t whole = textBytes + kFrameBytes;
    if (whole > size)
    {
        error = "is a truncated state file: it has " + juce::String(static_cast<juce::int64>(size)) + " of its "
                + juce::String(static_cast<juce::int64>(whole)) + " bytes";
        return false;
    }

    const auto* text = reinterpret_cast<const char*>(bytes + 8);
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(textBytes)))
    {
        error = notAState("its text is not valid UTF-8");
        return false;
    }
    return checkText(std::string_view(text, static_cast<std::size_t>(textBytes)), error);
}

bool readState(const void* data, std::size_t size, State& out, juce::String& error)
{
    if (!checkBlock(data, size, error))
        return false;

    const auto textBytes = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    juce::XmlDocument document(juce::String::fromUTF8(static_cast<const char*>(data) + 8, textBytes));
    const auto xml = document.getDocumentElement();
    if (xml == nullptr)
    {
        error = notAState("its text is not XML");
        return false;
    }
    if (xml->getTagName() != kRootTag)
    {
        error = juce::String(kNotAState) + " (it holds <" + xml->getTagName().substring(0, 40) + "> settings, not <"
                + kRootTag + ">)";
        return false;
    }
    tidy(*xml);

    State state;
    state.tree = juce::ValueTree::fromXml(*xml);

    // A stored value that is not a number at all ("nan") would pass through the
    // parameter's range unclamped; such a value restores as the default instead.
    for (auto child : state.tree)
    {
        const juce::var* v = child.getPropertyPointer("value");
        if (v != nullptr && !std::isfinite(static_cast<double>(*v)))
            child.removeProperty("value", nullptr);
    }

    const int kits = static_cast<int>(kv::kitPresets().size());
    state.program = clampedInt(state.tree.getProperty(kProgramAttr).toString(), 0, kits - 1);
    state.tree.setProperty(kProgramAttr, state.program, nullptr);
    state.selected = clampedInt(state.tree.getProperty(kSelectedAttr).toString(), 0, kv::kNumInsts - 1);

    const juce::String kitName = state.tree.getProperty(kKitNameAttr).toString();
    state.tree.removeProperty(kKitNameAttr, nullptr);
    juce::String clean, problem;
    if (kitName.isNotEmpty() && kvkits::checkKitName(kitName, clean, problem))
        state.kitName = clean;

    // The editor's zoom is not a parameter: taken out of the tree, and a value
    // that is not a number reads as unscaled. The processor limits the range.
    if (const juce::var* scale = state.tree.getPropertyPointer(kEditorScaleAttr))
    {
        const double value = static_cast<double>(*scale);
        state.editorScale = std::isfinite(value) ? value : 1.0;
        state.tree.removeProperty(kEditorScaleAttr, nullptr);
    }

    // Nor is the export format.
    state.exportFormat = takeExportFormat(state.tree);

    out = std::move(state);
    return true;
}

} // namespace kvstate
