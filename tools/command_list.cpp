// ravkacap list: one line per attached sensor.
#include <cstdio>

#include "command.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

int runList(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, {}, 0, options, status)) {
        return status;
    }
    std::vector<DeviceEntry> entries;
    if (!enumerateSensors(entries, status)) {
        return status;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string line = "sensor " + std::to_string(i) + ": product " + productCodeText(entries[i]);
        // The serial is what tells two sensors of one product apart; it
        // needs an open handle.
        void* handle = sensorOpen(&entries[i]);
        if (handle == nullptr) {
            line += ", cannot be opened";
        } else {
            std::string serial;
            if (readSerialNumber(handle, serial) == SENSOR_OK) {
                line += ", serial " + serial;
            }
            sensorClose(handle);
        }
        printLine(line);
    }
    return EXIT_SUCCEEDED;
}

} // namespace

const Command LIST_COMMAND{
    "list",
    "list the attached sensors",
    "usage: ravkacap list\n"
    "\n"
    "Lists the attached sensors of the family, one line each:\n"
    "  sensor INDEX: product CODE, serial SERIAL\n"
    "INDEX is what --device takes in the other commands. Each sensor is\n"
    "opened briefly to read its serial number.\n"
    "\n"
    "Exit status: 0 when at least one sensor was found, 1 when none was.\n",
    runList};

} // namespace ravkacap::tool
