// Words for the library's result codes, for error messages.
#pragma once

#include <string>
#include <string_view>

namespace ravkacap::tool {

// "device failure" for SENSOR_ERR_DEVICE, and so on; "unknown result" for a
// value the header does not define.
std::string_view resultWords(int result);

// "device failure (-10)".
std::string describeResult(int result);

// Reboot and upgrade pass the core's result through; its meaning is the
// core's, so it is shown as a number: "core result -2".
std::string describeCoreResult(int result);

}  // namespace ravkacap::tool
