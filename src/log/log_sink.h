// Levelled, tagged diagnostic log written to standard output or appended to a
// file. Settings are process-wide plain values without a lock; nothing in the
// library configures or calls the sink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ravkacap {

inline constexpr int32_t LOG_DEFAULT_LEVEL = 7;
inline constexpr int32_t LOG_MODE_CONSOLE = 1;
inline constexpr int32_t LOG_MODE_FILE = 2;
inline constexpr char LOG_DEFAULT_TAG[] = "HVN35T";
// Room for the longest Linux path (PATH_MAX, terminator included).
inline constexpr std::size_t LOG_PATH_CAPACITY = 4096;

// Messages with a level below this are dropped from now on.
void logSetLevel(int32_t level);

// Sets level and mode (1 console, 2 append to the file, anything else drops
// every message). A non-empty path that fits the path buffer with its
// terminator becomes the file path; a null, empty or too long path keeps the
// previous one.
void logConfigure(int32_t level, int32_t mode, const char* path);

// Writes "TAG[<tag>]," and then the formatted message, adding no line end.
// A null tag means the default tag. In file mode the file is opened with
// "a+" and closed again for every message; a missing path or a file that
// cannot be opened drops the message silently.
void logWrite(int32_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Back to level 7, console mode and no path. For tests.
void logResetSettings();

}  // namespace ravkacap
