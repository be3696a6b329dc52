// The file names of 'ravkacap capture': a template of text and fields, and
// the names of an earlier run that it finds in a folder.
//
// Fields: {index} the image's number, {index:N} or {index:0N} the number
// padded with zeros to N digits (1 to 9); {time} the capture time in UTC as
// 20261225T141200Z; {serial} the sensor's serial number with every byte
// outside A-Z a-z 0-9 . _ - written as _. {{ and }} stand for { and }.
// The extension (and -enhanced before it) is not part of the template.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace ravkacap::tool {

inline constexpr const char* DEFAULT_NAME_TEMPLATE = "image-{index:03}";

class NameTemplate {
public:
    // False with the reason for a malformed template or one with '/'.
    bool parse(const std::string& text, std::string& error);

    bool hasIndex() const;

    // The name for an image, without its extension.
    std::string render(long long index, const std::string& time, const std::string& serial) const;

    // Whether name is one the template gives for serial, with any number
    // and time, with -enhanced or not, as .png or .pgm in any letter case.
    // The number goes to index (-1 when the template has none).
    bool matches(const std::string& name, const std::string& serial, long long& index) const;

private:
    enum class Kind { Text, Index, Time, Serial };
    struct Part {
        Kind kind;
        std::string text;  // Kind::Text
        int width = 0;     // Kind::Index
    };
    bool matchFrom(std::size_t part, const std::string& name, std::size_t at, const std::string& serial,
                   long long& index) const;

    std::vector<Part> parts_;
};

// A serial number as a part of a file name: "unknown" when empty.
std::string fileNameSafe(const std::string& serial);

// The time in UTC as 20261225T141200Z, and as 2026-12-25T14:12:00.123Z.
std::string fileNameTime(std::chrono::system_clock::time_point time);
std::string isoTime(std::chrono::system_clock::time_point time);

}  // namespace ravkacap::tool
