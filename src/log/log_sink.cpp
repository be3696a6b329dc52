/*
 * Filters messages by level, then prints them or appends them to a file. The settings are three
 * variables shared by the functions here, so a change applies from the next logWrite on, whoever
 * makes that call.
 */
#include "log/log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ravkacap {

namespace {

int32_t logLevel = LOG_DEFAULT_LEVEL;
int32_t logMode = LOG_MODE_CONSOLE;
char logPath[LOG_PATH_CAPACITY] = {};

}  // namespace

void logSetLevel(int32_t level)
{
    logLevel = level;
}

void logConfigure(int32_t level, int32_t mode, const char* path)
{
    logLevel = level;
    logMode = mode;
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    // The bounded length keeps an unterminated path from being read past the capacity. 4095
    // characters still fit with their terminator; at 4096 the previous path stays, although level
    // and mode have already changed.
    std::size_t length = strnlen(path, LOG_PATH_CAPACITY);
    if (length >= LOG_PATH_CAPACITY) {
        return;
    }
    std::memcpy(logPath, path, length + 1);
}

void logWrite(int32_t level, const char* tag, const char* format, ...)
{
    if (level < logLevel) {
        return;
    }
    const char* shownTag = tag != nullptr ? tag : LOG_DEFAULT_TAG;

    if (logMode == LOG_MODE_CONSOLE) {
        std::printf("TAG[%s],", shownTag);
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
        return;
    }
    if (logMode != LOG_MODE_FILE || logPath[0] == '\0') {
        return;
    }
    std::FILE* file = std::fopen(logPath, "a+");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "TAG[%s],", shownTag);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file, format, arguments);
    va_end(arguments);
    std::fclose(file);
}

void logResetSettings()
{
    logLevel = LOG_DEFAULT_LEVEL;
    logMode = LOG_MODE_CONSOLE;
    logPath[0] = '\0';
}

}  // namespace ravkacap
