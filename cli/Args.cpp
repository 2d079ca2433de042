/*
 * Implements the declared-option parser and the strict number readers. parseArgs walks the
 * arguments once. It looks each option up in the command's OptionDef list and appends its values
 * to a per-name list in the order given. It collects every other argument as a plain word, up to
 * maxWords. has, value and values then read that map, and value takes the list's last entry.
 * parseDouble and parseInteger wrap std::from_chars and accept a result only when it consumed the
 * whole text.
 */
#include "Args.h"

#include <charconv>
#include <cmath>

namespace kvcli
{

bool ParsedArgs::has(const std::string& name) const
{
    // A flag still gets a key in given: parseArgs creates its list with no value in it, so has is
    // true for a flag that was typed.
    return given.count(name) != 0;
}

std::string ParsedArgs::value(const std::string& name) const
{
    const auto it = given.find(name);
    // A flag's list is empty, so value returns an empty string for it, as for an absent option.
    // For an option whose list holds several values, the last one wins.
    return it == given.end() || it->second.empty() ? std::string() : it->second.back();
}

const std::vector<std::string>& ParsedArgs::values(const std::string& name) const
{
    // A function-local static, so the reference returned for an absent option stays valid after
    // the call.
    static const std::vector<std::string> none;
    const auto it = given.find(name);
    return it == given.end() ? none : it->second;
}

bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs& out, std::string& error, size_t maxWords)
{
    out.given.clear();
    out.plain.clear();
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const std::string& arg = args[i];
        // "--" ends the options only for a command that takes plain words. With maxWords 0 it
        // falls through and is looked up as an option name like any other argument starting with
        // "-".
        if (!optionsEnded && arg == "--" && maxWords > 0)
        {
            optionsEnded = true;
            continue;
        }
        // After "--", every argument is a word. Before it, an empty string or a lone "-" also
        // counts as a plain word, because an option needs at least two characters.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            if (out.plain.size() >= maxWords)
            {
                error = "unexpected argument \"" + arg + "\"";
                return false;
            }
            out.plain.push_back(arg);
            continue;
        }

        // "--name=value" carries its value inline.
        std::string name = arg;
        std::string inlineValue;
        bool hasInline = false;
        if (arg.compare(0, 2, "--") == 0)
        {
            const auto eq = arg.find('=');
            if (eq != std::string::npos)
            {
                name = arg.substr(0, eq);
                inlineValue = arg.substr(eq + 1);
                hasInline = true;
            }
        }

        const OptionDef* def = nullptr;
        // The loop keeps the last matching definition, so a name defined twice resolves to its
        // later entry.
        for (const auto& s : defs)
            if (s.name == name)
                def = &s;
        if (def == nullptr)
        {
            error = "unknown option " + name;
            return false;
        }
        if (!def->repeatable && out.given.count(name) != 0)
        {
            error = name + " is given more than once";
            return false;
        }

        // The slot is created before the value checks, so has becomes true even for a flag. The
        // repeat check above also sees it on the option's next occurrence.
        auto& slot = out.given[name];
        if (!def->takesValue)
        {
            if (hasInline)
            {
                error = name + " takes no value";
                return false;
            }
            continue;
        }
        if (hasInline)
        {
            slot.push_back(inlineValue);
            continue;
        }
        // The next argument is taken as the value whatever it looks like: "--kit --force" gives
        // --kit the value "--force".
        if (i + 1 >= args.size())
        {
            error = name + " needs a value";
            return false;
        }
        slot.push_back(args[++i]);
    }
    return true;
}

bool parseDouble(const std::string& text, double& out)
{
    // from_chars takes no leading '+'; allow one in front of a digit or point.
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // "+2" becomes "2" and "+.5" becomes ".5". A lone "+", or "+-1", keeps its sign and then fails
    // in from_chars.
    if (first != last && *first == '+' && first + 1 != last && (first[1] == '.' || (first[1] >= '0' && first[1] <= '9')))
        ++first;
    if (first == last)
        return false;

    double v = 0.0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars in general format also reads "inf" and "nan", which isfinite rejects. Overflow
    // comes back as a non-zero ec, and out is left unchanged on every failure.
    if (ec != std::errc() || end != last || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool parseInteger(const std::string& text, long long& out)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+' && first + 1 != last && first[1] >= '0' && first[1] <= '9')
        ++first;
    if (first == last)
        return false;

    long long v = 0;
    // A value beyond the range of long long fails with result_out_of_range, and out keeps its old
    // value.
    const auto [end, ec] = std::from_chars(first, last, v, 10);
    if (ec != std::errc() || end != last)
        return false;
    out = v;
    return true;
}

} // namespace kvcli
