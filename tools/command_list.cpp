// ravkacap list: one line per attached sensor.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "command.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

// One sensor's line and JSON object. The serial is what tells two sensors
// of one product apart; it needs an open handle.
void describeSensor(const SelectedSensor& sensor, std::string& line, nlohmann::json& object)
{
    // The fields that need no handle go in first, so a sensor that cannot be opened still gets its
    // line and its object.
    object = {{"index", sensor.index}, {"product_code", productCodeText(sensor.entry)}};
    line = "sensor " + std::to_string(sensor.index) + ": product " + productCodeText(sensor.entry);
    const SensorSession session(sensor);
    // A failed open is data here, not an error: the object says "opened": false, the line says it
    // in words, and runList goes on to the next sensor.
    object["opened"] = session.handle() != nullptr;
    if (session.handle() == nullptr) {
        line += ", cannot be opened";
        return;
    }
    std::string serial;
    // A serial that cannot be read is left out of both forms without a message. The object then
    // has "opened": true but no "serial" key, and the exit status does not change.
    if (readSerialNumber(session.handle(), serial) == SENSOR_OK) {
        line += ", serial " + serial;
        object["serial"] = serial;
    }
}

int runList(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    constexpr OptionRule LIST_OPTIONS[] = {JSON_OPTION};
    if (!parseCommandLine(command, args, LIST_OPTIONS, 0, options, status)) {
        return status;
    }
    const bool json = options.has("--json");
    std::vector<DeviceEntry> entries;
    // False means there is nothing to go through, and status then holds the exit code to return.
    if (!enumerateSensors(entries, status)) {
        // A JSON reader gets an empty list beside the status, not nothing.
        if (json && status == EXIT_NO_SENSOR) {
            printJsonLine(nlohmann::json{{"sensors", nlohmann::json::array()}}.dump());
        }
        return status;
    }
    const int count = static_cast<int>(entries.size());
    nlohmann::json sensors = nlohmann::json::array();
    for (int index = 0; index < count; ++index) {
        std::string line;
        nlohmann::json sensor;
        // The index is the position in entries, counted from 0. Line and object start empty for
        // each sensor, so nothing carries over from the one before.
        describeSensor({index, count, entries[static_cast<std::size_t>(index)]}, line, sensor);
        if (json) {
            sensors.push_back(std::move(sensor));
        } else {
            printLine(line);
        }
    }
    if (json) {
        const nlohmann::json object = {{"sensors", sensors}};
        // A serial is device data and may hold bytes that are not UTF-8. The default handler would
        // make dump throw on them; replace puts a replacement character there. The -1 keeps the
        // output on one line, and true escapes what is not ASCII.
        printJsonLine(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    }
    return EXIT_SUCCEEDED;
}

}  // namespace

const Command LIST_COMMAND{
    "list", "list the attached sensors",
    "usage: ravkacap list [--json]\n"
    "\n"
    "Lists the attached sensors of the family, one line each:\n"
    "  sensor INDEX: product CODE, serial SERIAL\n"
    "INDEX is what --device takes in the other commands. Each sensor is\n"
    "opened briefly to read its serial number. With --json one JSON object:\n"
    "  {\"sensors\": [{\"index\": 0, \"product_code\": \"0x0301\", \"opened\": true,\n"
    "                \"serial\": \"...\"}]}\n"
    "The sensor core may report devices of other products too; the library\n"
    "leaves them out (docs/simulator.md shows such a set-up).\n"
    "\n"
    "With none found, --json prints {\"sensors\":[]} and the status is 3.\n"
    "\n"
    "Exit status: 0 when at least one sensor was found, 3 when none was, 5\n"
    "when the sensors cannot be listed; 2 for a bad option.\n",
    runList};

}  // namespace ravkacap::tool
