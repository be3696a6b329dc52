/*
 * Turns a name template with fields such as {index:03} into file names, and reads the number back
 * out of names made that way. parse() splits the template into parts; render() joins them into a
 * name without its extension, and matches() walks the same parts along a name that has one. Both
 * put the serial through fileNameSafe(), so a serial altered for the name is still recognised. The
 * time field must keep the form fileNameTime() writes, because matchFrom() checks it character by
 * character. Use a template only after parse() returned true: a failed parse can leave the parts
 * read so far.
 */
#include "capture_names.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "options.h"

namespace ravkacap::tool {

namespace {

// More digits than this are no number of ours.
constexpr std::size_t MAX_INDEX_DIGITS = 18;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSafe(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
}

// What may follow the template's part of a name.
bool isImageTail(const std::string& tail)
{
    // Case doesn't count, so "-Enhanced.PNG" passes. A name that ends without one of the two
    // extensions is no image.
    std::string rest = lowerCase(tail);
    if (rest.rfind("-enhanced", 0) == 0) {
        rest = rest.substr(9);
    }
    return rest == ".png" || rest == ".pgm";
}

std::tm utc(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

bool NameTemplate::parse(const std::string& text, std::string& error)
{
    parts_.clear();
    if (text.empty()) {
        error = "the name template is empty";
        return false;
    }
    if (text.find('/') != std::string::npos) {
        error = "the name template '" + text + "' holds a '/': it names files in DIR, not folders";
        return false;
    }
    // The staging folder's names: a file of such a name would go with it.
    if (text.rfind(".ravkacap-", 0) == 0) {
        error = "names starting with .ravkacap- are the tool's own";
        return false;
    }
    // Joins neighbouring characters into one Text part, so "img_" is a single part and not four.
    auto addText = [this](char c) {
        if (parts_.empty() || parts_.back().kind != Kind::Text) {
            parts_.push_back({Kind::Text, "", 0});
        }
        parts_.back().text += c;
    };
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // Doubled braces must be tested before single ones: "{{index}}" then becomes the plain
        // text "{index}" and not a field.
        if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
            addText(c);
            ++at;
            continue;
        }
        if (c == '}') {
            error = "a '}' in the name template that closes no field (write }} for the character)";
            return false;
        }
        if (c != '{') {
            addText(c);
            continue;
        }
        const std::size_t end = text.find('}', at);
        if (end == std::string::npos) {
            error = "a field in the name template is not closed by '}'";
            return false;
        }
        const std::string field = text.substr(at + 1, end - at - 1);
        if (field == "index") {
            parts_.push_back({Kind::Index, "", 0});
        } else if (field.rfind("index:", 0) == 0) {
            long long width = 0;
            const std::string digits = field.substr(6);
            // The digit test refuses signs and blanks before the number is read. "03" gives width
            // 3, while "12" has two digits but fails the range.
            if (digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), isDigit) ||
                !parseInteger(digits, 1, 9, width)) {
                error = "bad field {" + field + "}: the width is a number from 1 to 9, as in {index:03}";
                return false;
            }
            parts_.push_back({Kind::Index, "", static_cast<int>(width)});
        } else if (field == "time") {
            parts_.push_back({Kind::Time, "", 0});
        } else if (field == "serial") {
            parts_.push_back({Kind::Serial, "", 0});
        } else {
            error = "unknown field {" + field + "}: use {index}, {index:03}, {time} or {serial}";
            return false;
        }
        // Stands on the closing brace, which the loop's own step then passes.
        at = end;
    }
    return true;
}

bool NameTemplate::hasIndex() const
{
    for (const Part& part : parts_) {
        if (part.kind == Kind::Index) {
            return true;
        }
    }
    return false;
}

std::string NameTemplate::render(long long index, const std::string& time, const std::string& serial) const
{
    std::string name;
    for (const Part& part : parts_) {
        switch (part.kind) {
        case Kind::Text:
            name += part.text;
            break;
        case Kind::Index: {
            char digits[32];
            // The width is a minimum: with 3, index 7 gives "007" and 1234 stays "1234". Width 0,
            // from a plain {index}, pads nothing.
            std::snprintf(digits, sizeof digits, "%0*lld", part.width, index);
            name += digits;
            break;
        }
        case Kind::Time:
            name += time;
            break;
        case Kind::Serial:
            name += fileNameSafe(serial);
            break;
        }
    }
    return name;
}

bool NameTemplate::matches(const std::string& name, const std::string& serial, long long& index) const
{
    // -1 means that no number has been read yet. It remains after a failed match, and also after a
    // successful one if the template has no {index}.
    index = -1;
    return matchFrom(0, name, 0, fileNameSafe(serial), index);
}

// Every way the numbers can take the name's digits is tried: one may be
// followed by digits of the template's text.
bool NameTemplate::matchFrom(std::size_t part, const std::string& name, std::size_t at, const std::string& serial,
                             long long& index) const
{
    if (part == parts_.size()) {
        return isImageTail(name.substr(at));
    }
    const Part& current = parts_[part];
    switch (current.kind) {
    case Kind::Text:
        // compare() stops at the end of the name, so a name that is too short is unequal, and at
        // never passes the name's end in the calls that follow.
        return name.compare(at, current.text.size(), current.text) == 0 &&
               matchFrom(part + 1, name, at + current.text.size(), serial, index);
    case Kind::Time: {
        // 20261225T141200Z
        constexpr std::size_t LENGTH = 16;
        // The length is checked first, so that the fixed positions below lie within the name.
        if (name.size() - at < LENGTH || name[at + 8] != 'T' || name[at + 15] != 'Z') {
            return false;
        }
        for (std::size_t i = 0; i < LENGTH; ++i) {
            if (i != 8 && i != 15 && !isDigit(name[at + i])) {
                return false;
            }
        }
        return matchFrom(part + 1, name, at + LENGTH, serial, index);
    }
    case Kind::Serial:
        return name.compare(at, serial.size(), serial) == 0 &&
               matchFrom(part + 1, name, at + serial.size(), serial, index);
    case Kind::Index:
        break;
    }
    long long value = 0;
    // Tries the shortest number first. With the template "{index}5" and "125.png", 1 fails because
    // "2" follows, then 12 fits: "5" is the text and ".png" the tail. At most 18 digits are taken,
    // which a long long holds.
    for (std::size_t end = at; end < name.size() && isDigit(name[end]) && end - at < MAX_INDEX_DIGITS; ++end) {
        value = value * 10 + (name[end] - '0');
        // Every {index} of a name holds the same number.
        if (index >= 0 && value != index) {
            // Goes on instead of giving up, as more digits may still reach the number: looking for
            // 12, the first value is 1.
            continue;
        }
        // A copy, so that a failed try leaves index as it was for the next one.
        long long found = value;
        if (matchFrom(part + 1, name, end + 1, serial, found)) {
            index = found;
            return true;
        }
    }
    return false;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes "__". Different serials can give the same
// result: "a/b" and "a_b" both give "a_b".
std::string fileNameSafe(const std::string& serial)
{
    if (serial.empty()) {
        return "unknown";
    }
    std::string safe = serial;
    for (char& c : safe) {
        if (!isSafe(c)) {
            c = '_';
        }
    }
    return safe;
}

std::string fileNameTime(std::chrono::system_clock::time_point time)
{
    const std::tm parts = utc(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

std::string isoTime(std::chrono::system_clock::time_point time)
{
    const std::tm parts = utc(time);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
    char fraction[8];
    // Padded to three digits, so 7 milliseconds read ".007Z" and not ".7Z".
    std::snprintf(fraction, sizeof fraction, ".%03lldZ", static_cast<long long>(millis < 0 ? millis + 1000 : millis));
    return std::string(text) + fraction;
}

}  // namespace ravkacap::tool
