// A small command-line parser: "--name", "--name VALUE", "--name=VALUE",
// "-h" for "--help", "--" ends the options. Numbers are decimal or 0x hex.
// The common options have one-letter names too (SHORT_OPTIONS), taken by
// every command that has the long one: "-c 5" or "-c5" is "--count 5".
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravkacap::tool {

struct OptionRule {
    std::string_view name;  // with its dashes, e.g. "--count"
    bool takesValue;
};

struct ShortOption {
    char letter;
    std::string_view name;  // the long option it stands for
};

inline constexpr ShortOption SHORT_OPTIONS[] = {
    {'d', "--device"},  {'c', "--count"}, {'o', "--out"},  {'f', "--format"},
    {'t', "--timeout"}, {'q', "--quiet"}, {'h', "--help"},
};

// The long option that a short one such as "-c" stands for, or the text as
// it is.
std::string_view longOptionName(std::string_view arg);

struct ParsedOptions {
    std::set<std::string, std::less<>> flags;
    std::map<std::string, std::string, std::less<>> values;  // the last one given wins
    std::vector<std::string> positional;

    bool has(std::string_view name) const;
    // The value of an option, or null when it was not given.
    const std::string* value(std::string_view name) const;
};

// True when "--help" or "-h" comes before any "--".
bool asksForHelp(const std::vector<std::string>& args);

// Fills out, under the long names; on an unknown option or a missing value
// returns false with a message in error. An argument such as "-5" counts as
// positional.
bool parseOptions(const std::vector<std::string>& args, std::span<const OptionRule> rules, ParsedOptions& out,
                  std::string& error);

// Decimal or 0x/0X hexadecimal with an optional sign, the whole text, within
// [minimum, maximum].
bool parseInteger(std::string_view text, long long minimum, long long maximum, long long& out);

// ASCII letters in lower case, for names that take any case.
std::string lowerCase(std::string_view text);

// A decimal number of seconds above 0, at most a million.
bool parseSeconds(std::string_view text, double& out);

}  // namespace ravkacap::tool
