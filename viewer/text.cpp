/*
 * Copies text in one pass, turning whatever could disturb a terminal or label into a visible
 * escape. Bytes from 0x80 up are offered to printableSequence; a good sequence is copied whole,
 * while after a failure just one byte is escaped and the scan resumes at the next.
 */
#include "text.h"

namespace ravkacap::viewer {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] when it is not a
// C1 control, otherwise 0.
std::size_t printableSequence(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    // 0xC0 and 0xC1 could begin only overlong forms, and 0x80 to 0xBF only continue a sequence, so
    // they fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // The smallest code point allowed for each length, indexed by length. E0 80 AF decodes to
    // 0x2F, below 0x800, and is refused as overlong; C2 85 decodes to 0x85, a C1 control, and is
    // refused by the last test.
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point <= 0x9F) {
        return 0;
    }
    return length;
}

}  // namespace

std::string escapeText(std::string_view text)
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
        ++at;
    }
    return out;
}

}  // namespace ravkacap::viewer
