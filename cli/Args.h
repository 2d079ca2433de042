#pragma once
// A small command-line option parser. A command declares the options it
// accepts; parse() then reads "--name value", "--name=value", "-o value" and
// bare flags, rejects anything undeclared, and keeps every value in order so
// that repeatable options (--set) can be read back as a list. A command that
// takes plain words (save-kit NAME) says how many; "--" ends the options, so
// a word that starts with "-" can follow it.

#include <map>
#include <string>
#include <vector>

namespace kvcli
{

struct OptionDef
{
    std::string name;  // as typed, with its dashes: "--kit", "-o"
    bool takesValue;   // false for a flag such as "--humanize"
    bool repeatable;   // true when it may be given more than once
};

class ParsedArgs
{
public:
    bool has(const std::string& name) const;
    // The single value of an option; empty when it was not given.
    std::string value(const std::string& name) const;
    // Every value of a repeatable option, in the order given.
    const std::vector<std::string>& values(const std::string& name) const;
    // The plain words, in the order given.
    const std::vector<std::string>& words() const { return plain; }

private:
    friend bool parseArgs(const std::vector<std::string>&, const std::vector<OptionDef>&,
                          ParsedArgs&, std::string&, size_t);
    std::map<std::string, std::vector<std::string>> given;
    std::vector<std::string> plain;
};

// Reads args against defs, taking at most maxWords plain words. On a problem
// (unknown option, missing value, a non-repeatable option given twice, a
// stray word) returns false and describes it in error.
bool parseArgs(const std::vector<std::string>& args, const std::vector<OptionDef>& defs,
               ParsedArgs& out, std::string& error, size_t maxWords = 0);

// Strict number readers: the whole text must be the number, nothing before or
// after it. They do not depend on the C locale.
bool parseDouble(const std::string& text, double& out);   // finite decimal, e.g. -1.5e-3, +2
bool parseInteger(const std::string& text, long long& out); // decimal integer, e.g. 44100, -3

} // namespace kvcli
