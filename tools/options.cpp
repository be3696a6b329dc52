/*
 * Turns argument lists into flags, values and positional arguments, and checks number texts
 * strictly. parseOptions sorts the arguments by the caller's rules, after longOptionName has
 * mapped a letter to its long name, so that lookups in ParsedOptions need just the long one.
 * Values stay text until a caller passes them to parseInteger or parseSeconds, which write their
 * result only on success.
 */
#include "options.h"

#include <cmath>
#include <cstdlib>

namespace ravkacap::tool {

namespace {

// A lone "-" counts as a value, while "--" passes as an option here and is picked out by
// parseOptions.
bool looksLikeOption(const std::string& arg)
{
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    // Negative numbers are values, not options.
    return !(arg[1] >= '0' && arg[1] <= '9');
}

const OptionRule* findSpec(std::span<const OptionRule> rules, std::string_view name)
{
    for (const OptionRule& rule : rules) {
        if (rule.name == name) {
            return &rule;
        }
    }
    return nullptr;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Above both bases, so parseInteger's digit >= base test rejects it. The same test turns away
    // a to f, worth 10 to 15, in a decimal number.
    return 99;
}

}  // namespace

// The result views either the constant table or the caller's own text, so in the second case it
// lasts no longer than arg does.
std::string_view longOptionName(std::string_view arg)
{
    if (arg.size() == 2 && arg[0] == '-') {
        for (const ShortOption& option : SHORT_OPTIONS) {
            if (option.letter == arg[1]) {
                return option.name;
            }
        }
    }
    return arg;
}

// Given means present, even if empty: "--out=" makes this true, and value() then points to an
// empty string rather than returning null.
bool ParsedOptions::has(std::string_view name) const
{
    return flags.find(name) != flags.end() || values.find(name) != values.end();
}

const std::string* ParsedOptions::value(std::string_view name) const
{
    auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second;
}

// Looks at the words alone, without the option rules, so a "--help" standing where another
// option's value belongs counts as well.
bool asksForHelp(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--") {
            return false;
        }
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

// Fills out as it goes, so after a false return it still holds what came before the faulty
// argument.
bool parseOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules, ParsedOptions& out,
                  std::string& error)
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tested first, so once "--" has been seen even a second "--" is positional.
        if (optionsEnded || !looksLikeOption(arg)) {
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::string inlineValue;
        bool hasInlineValue = false;
        if (name.rfind("--", 0) == 0) {
            // Splits at the first '=', so "--out=a=b" gives the value "a=b".
            const std::size_t equals = name.find('=');
            if (equals != std::string::npos) {
                inlineValue = name.substr(equals + 1);
                name.resize(equals);
                hasInlineValue = true;
            }
        } else {
            // "-c5": the letter, then its value.
            if (name.size() > 2) {
                inlineValue = name.substr(2);
                name.resize(2);
                hasInlineValue = true;
            }
            const std::string_view full = longOptionName(name);
            // An unchanged name means that the letter is not in SHORT_OPTIONS; a missing rule
            // means that this command lacks the long option. Both quote the argument as typed.
            if (full == name || findSpec(rules, full) == nullptr) {
                error = "unknown option " + arg;
                return false;
            }
            name = full;
        }
        const OptionRule* rule = findSpec(rules, name);
        if (rule == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        if (!rule->takesValue) {
            if (hasInlineValue) {
                // "--quiet=1" is told that the option takes no value, whereas "-qx" is called
                // unknown, since its x was perhaps meant as a second letter.
                error = arg[1] == '-' ? "option " + name + " takes no value" : "unknown option " + arg;
                return false;
            }
            out.flags.insert(name);
            continue;
        }
        if (hasInlineValue) {
            out.values[name] = inlineValue;
        } else if (i + 1 < args.size()) {
            // Takes the next argument whatever it looks like, so a value may start with a dash;
            // the increment keeps the loop from reading it again.
            out.values[name] = args[++i];
        } else {
            error = "option " + arg + " needs a value";
            return false;
        }
    }
    return true;
}

bool parseInteger(std::string_view text, long long minimum, long long maximum, long long& out)
{
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    int base = 10;
    // Needs a digit after the prefix: a bare "0x" stays decimal and fails at the x. Without the
    // prefix a leading zero means nothing, so "010" is 10.
    if (text.size() - at > 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) {
        return false;
    }
    // Accumulate the magnitude with a ceiling far above any 32-bit value, so
    // that nothing overflows.
    const unsigned long long ceiling = 1ULL << 40;
    unsigned long long magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = digitValue(text[at]);
        if (digit >= base) {
            return false;
        }
        magnitude = magnitude * static_cast<unsigned long long>(base) + static_cast<unsigned long long>(digit);
        // Checked after each digit: the magnitude is at most 2^40 before the next step, and times
        // 16 plus 15 that stays far inside 64 bits. Values beyond 2^40 are refused even if maximum
        // is larger.
        if (magnitude > ceiling) {
            return false;
        }
    }
    const long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < minimum || value > maximum) {
        return false;
    }
    out = value;
    return true;
}

bool parseSeconds(std::string_view text, double& out)
{
    if (text.empty()) {
        return false;
    }
    // Keeps out what strtod would otherwise accept: signs, spaces, exponents, hex, "inf" and
    // "nan".
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.')) {
            return false;
        }
    }
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Texts such as "1.2.3" or "." pass the character check, but strtod stops at a point it cannot
    // use, so *end is not the terminator.
    if (end == nullptr || *end != '\0' || !std::isfinite(value) || value <= 0.0 || value > 1e6) {
        return false;
    }
    out = value;
    return true;
}

std::string lowerCase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        // Compared by hand so that the locale plays no part; bytes outside A to Z, those of UTF-8
        // letters included, stay as they are.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace ravkacap::tool
