// Text the viewer echoes (arguments, paths, the sensor's words) goes to a
// terminal or a label: every byte that is not printable text (a control
// byte, DEL, a C1 control, malformed UTF-8) is shown as \0, \t, \n, \r or
// \xHH, as the tool shows it.
#pragma once

#include <string>
#include <string_view>

namespace ravkacap::viewer {

std::string escapeText(std::string_view text);

}  // namespace ravkacap::viewer
