// The real one-shots and their split (see RealSet.h).

#include "RealSet.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace kvbench
{

namespace
{

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool has(const std::string& s, const char* word)
{
    // This is a plain substring test, so callers that need a whole word pad the text with spaces
    // first.
    return s.find(word) != std::string::npos;
}

// The text between <tag> and </tag> from `from` on, within [from, end); sets
// next past it. Empty when there is none.
std::string element(const std::string& xml, const char* tag, size_t from, size_t end, size_t* next = nullptr)
{
    // Both tags must begin at or after from. The opening tag must start before end, and the
    // closing tag may end no earlier than... more precisely, its start may not lie past end.
    const std::string open = std::string("<") + tag + ">", close = std::string("</") + tag + ">";
    const size_t a = xml.find(open, from);
    if (a == std::string::npos || a >= end)
        return {};
    const size_t b = xml.find(close, a);
    if (b == std::string::npos || b > end)
        return {};
    if (next != nullptr)
        *next = b + close.size();
    return xml.substr(a + open.size(), b - a - open.size());
}

std::string unescape(std::string s)
{
    // "&amp;" is replaced last so that a doubly escaped entity such as "&amp;lt;" is decoded only
    // once, giving "&lt;".
    const std::pair<const char*, const char*> entities[] = { { "&quot;", "\"" }, { "&apos;", "'" }, { "&lt;", "<" }, { "&gt;", ">" }, { "&amp;", "&" } };
    for (const auto& [from, to] : entities)
        for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1))
            s.replace(p, std::string(from).size(), to);
    return s;
}

bool exists(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links. Only a regular file counts, so a folder of the same name does
    // not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One kit's one-shots: each classified instrument's loudest layer.
std::vector<RealTarget> kitTargets(const std::string& drumkits, const std::string& kit, bool heldOut)
{
    // The kit folder is joined to drumkits directly, so drumkits must end with a separator. A
    // missing or unreadable file gives an empty string and no targets.
    std::ifstream in(drumkits + kit + "/drumkit.xml");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string xml = buffer.str();
    std::vector<RealTarget> out;
    for (size_t at = xml.find("<instrument>"); at != std::string::npos; at = xml.find("<instrument>", at + 1))
    {
        // An instrument with no closing tag ends the scan, since nothing after it can be bounded.
        size_t end = xml.find("</instrument>", at);
        if (end == std::string::npos)
            break;
        // The instrument's first <name> within its bounds is taken, unescaped before it is
        // classified.
        const std::string name = unescape(element(xml, "name", at, end));
        const auto inst = classify(name);
        if (!inst)
            continue;
        // The loudest layer: the highest velocity bound (the last of equals).
        std::string file;
        double top = -1.0;
        size_t next = at;
        // Each layer's search starts where the previous layer ended. The loop stops at the first
        // empty layer, and the first missing one also returns empty.
        for (std::string layer = element(xml, "layer", at, end, &next); !layer.empty(); layer = element(xml, "layer", next, end, &next))
        {
            const std::string f = element(layer, "filename", 0, layer.size());
            const std::string max = element(layer, "max", 0, layer.size());
            // A layer with no <max> counts as velocity 1.0. Because the comparison is >=, equal
            // bounds leave the later layer chosen.
            const double v = max.empty() ? 1.0 : std::atof(max.c_str());
            if (!f.empty() && v >= top)
            {
                top = v;
                file = f;
            }
        }
        if (file.empty()) // the old format: one sample, no layers
            file = element(xml, "filename", at, end);
        if (file.empty())
            continue;
        // The sample's path is unescaped like the name and joined below the kit's folder.
        out.push_back({ *inst, kit, name, drumkits + kit + "/" + unescape(file), heldOut });
    }
    return out;
}

} // namespace

const std::vector<std::string>& tuningKits()
{
    // These kits go into the split with heldOut false.
    static const std::vector<std::string> kits = { "ColomboAcousticDrumkit", "ElectricEmpireKit", "HardElectro1", "Millo-Drums_v.1",
                                                    "Millo_MultiLayered2", "Millo_MultiLayered3", "TR808EmulationKit", "VariBreaks" };
    return kits;
}

const std::vector<std::string>& heldOutKits()
{
    // These kits go into the split with heldOut true.
    static const std::vector<std::string> kits = { "Audiophob", "BJA_Pacific", "ForzeeStereo", "GMRockKit", "Gimme A Hand 1.0",
                                                   "The Black Pearl 1.0", "circAfrique v4", "rumpf_kit_z01_h2" };
    return kits;
}

std::optional<kv::Inst> classify(const std::string& instrumentName)
{
    // Padding with spaces lets the short codes " op ", " cl " and " pd " match as whole words even
    // at the start or end of a name.
    const std::string n = " " + lower(instrumentName) + " ";
    // Not one-shots of the six: rolls, rim shots and clicks, side sticks,
    // half-open, free, swished or choked hats, and anything on a cymbal.
    for (const char* other : { "roll", "rim", "stick", "semi", "swish", "choke", "side", "flink", "crash", "ride", "splash", "china",
                               "cymbal" })
        if (has(n, other))
            return std::nullopt;
    const bool hat = has(n, "hat") || has(n, "hh");
    if (hat && has(n, "free"))
        return std::nullopt;
    // Exclusions and "free" are checked before the hat cases. For example, "Closed HH" becomes "
    // closed hh " and is classified as chat.
    if (hat && (has(n, "open") || has(n, " op ")))
        return kv::Inst::ohat;
    if (hat && (has(n, "closed") || has(n, "pedal") || has(n, " cl ") || has(n, " pd ")))
        return kv::Inst::chat;
    if (hat)
        return std::nullopt; // "Hat Low", "Hat Ring": neither plainly
    // Hats are settled first, so a name containing both a hat word and a drum word never reaches
    // the drum tests.
    if (has(n, "kick") || has(n, "bass drum") || has(n, "bassdrum"))
        return kv::Inst::kick;
    if (has(n, "snare"))
        return kv::Inst::snare;
    if (has(n, "clap"))
        return kv::Inst::clap;
    if (has(n, "tom"))
        return kv::Inst::tom;
    return std::nullopt;
}

const std::vector<std::string>& soundfontFill(kv::Inst inst)
{
    // Bank 128 presets of MuseScore_General_Lite.sf3 and General MIDI notes,
    // the main kits (Standard 0, Room 8, Power 16, Electronic 24, TR-808 25,
    // Jazz 32, Brush 40, Orchestra 48) first; only presets whose render
    // differs from every one before it in the list (kits share samples).
    static const std::map<kv::Inst, std::vector<std::string>> fill = {
        { kv::Inst::kick, { "0:36", "8:36", "16:36", "24:36", "25:36", "32:36", "0:35", "16:35", "24:35", "25:35", "48:35", "1:36", "2:36", "9:36" } },
        { kv::Inst::snare, { "0:38", "16:38", "24:38", "25:38", "40:38", "48:38", "0:40", "16:40", "24:40", "25:40" } },
        { kv::Inst::clap, { "0:39", "25:39", "40:39", "48:39", "2:39", "9:39" } },
        { kv::Inst::tom, { "0:45", "16:45", "25:45", "24:45", "48:45" } },
        { kv::Inst::chat, { "0:42", "25:42", "48:42", "0:44", "25:44", "48:44", "2:42", "9:42", "12:42", "2:44", "9:44" } },
        { kv::Inst::ohat, { "0:46", "25:46", "48:46", "1:46", "2:46", "5:46", "6:46", "7:46", "9:46", "11:46", "12:46", "14:46" } },
    };
    // Each entry is "preset:note". at() throws std::out_of_range for an instrument missing from
    // the map.
    return fill.at(inst);
}

std::vector<RealTarget> realSet(const std::string& drumkits, const std::string& soundfontDir, int wanted)
{
    std::vector<RealTarget> all;
    for (const auto& kit : tuningKits())
        for (auto& t : kitTargets(drumkits, kit, false))
            all.push_back(std::move(t));
    for (const auto& kit : heldOutKits())
        for (auto& t : kitTargets(drumkits, kit, true))
            all.push_back(std::move(t));
    for (int k = 0; k < kv::kNumInsts; ++k)
    {
        const auto inst = static_cast<kv::Inst>(k);
        // Soundfont renders only top up the held-out side: each instrument starts from the number
        // of held-out kit targets it already has.
        int held = static_cast<int>(std::count_if(all.begin(), all.end(), [&](const RealTarget& t) { return t.inst == inst && t.heldOut; }));
        for (const auto& entry : soundfontFill(inst))
        {
            if (held >= wanted)
                break;
            const auto colon = entry.find(':');
            const std::string preset = entry.substr(0, colon), note = entry.substr(colon + 1);
            // For example, "0:36" becomes soundfontDir + "/sf-0-36.wav".
            const std::string path = soundfontDir + "/sf-" + preset + "-" + note + ".wav";
            // A missing render is reported and skipped without counting, so the next entry in the
            // list can still fill the place.
            if (!exists(path))
            {
                std::fprintf(stderr, "realset: %s is missing (make realset renders it)\n", path.c_str());
                continue;
            }
            all.push_back({ inst, "soundfont", "kit " + preset + " note " + note, path, true });
            ++held;
        }
    }
    // The sort is stable, so within each instrument the order stays: tuning kits, then held-out
    // kits, then soundfont renders, each in list order.
    std::stable_sort(all.begin(), all.end(), [](const RealTarget& a, const RealTarget& b) { return kv::instIndex(a.inst) < kv::instIndex(b.inst); });
    return all;
}

} // namespace kvbench
