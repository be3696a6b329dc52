/*
 * Scans bytes once, copying what may be shown and spelling out the rest as backslash escapes.
 * printableText judges ASCII itself and asks printableSequence about bytes from 0x80 up.
 * jsonStringOf works on that result, so only quotes and backslashes are left for it to escape.
 */
#include "printable_text.h"

namespace ravkacap {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] of a printable
// character, or 0: a C1 control (U+0080 to U+009F) counts as none, since
// some terminals act on it.
std::size_t printableSequence(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        // C2 80 to C2 9F are the C1 controls, so C2 A0 (U+00A0) is the first pair let through.
        low = lead == 0xC2 ? 0xA0 : 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 with a second byte below 0x90 would be overlong; F4 with one above 0x8F would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length test comes first so that a sequence cut off by the end of text is never read past
    // it.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string printableText(std::string_view text)
{
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++at;
            continue;
        }
        if (c >= 0x80) {
            if (const std::size_t length = printableSequence(text, at)) {
                out.append(text.substr(at, length));
                at += length;
                continue;
            }
        }
        switch (c) {
        case '\0':
            out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
        // One byte only, even after a malformed sequence: E2 82 41 gives \xe2\x82A, keeping the A.
        ++at;
    }
    return out;
}

std::string jsonStringOf(std::string_view text)
{
    const std::string printable = printableText(text);
    std::string out = "\"";
    // A newline arrives here as backslash and n and leaves with the backslash doubled, so a JSON
    // reader gets the visible escape, not a line break.
    for (const char c : printable) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace ravkacap
