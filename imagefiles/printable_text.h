// How every message and every JSON string of the tool, the viewer and the
// simulator shows text it did not make itself: file names, arguments, what
// files and environment variables hold. One rule, kept here, so that no raw
// control byte reaches a terminal and every JSON line is valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace ravkacap {

// Printable ASCII and well-formed UTF-8 of printable characters are kept;
// every other byte (C0 controls, DEL, the C1 controls U+0080 to U+009F,
// bytes of malformed UTF-8, surrogates, overlong forms) becomes \0, \t, \n,
// \r or \xHH. The result is valid UTF-8 and holds no control character.
std::string printableText(std::string_view text);

// text as a JSON string, quotes included: printableText(text), then JSON's
// own escapes for the quote and the backslash. The same string as a JSON
// library writes for printableText(text).
std::string jsonStringOf(std::string_view text);

}  // namespace ravkacap
