// ravkacap info: everything the library tells about one sensor.
#include <cstdio>

#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule INFO_OPTIONS[] = {DEVICE_OPTION};
constexpr std::size_t LABEL_WIDTH = 24;

void printField(const std::string& label, const std::string& value)
{
    std::string line = label;
    if (line.size() < LABEL_WIDTH) {
        line.append(LABEL_WIDTH - line.size(), ' ');
    }
    printLine(line + " " + value);
}

std::string hexText(int value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

struct ParameterLine {
    int code;
    const char* label;
    const char* unit;
};

constexpr ParameterLine PARAMETER_LINES[] = {
    {SENSOR_PARAM_WIDTH, "width", " pixels"},
    {SENSOR_PARAM_HEIGHT, "height", " pixels"},
    {SENSOR_PARAM_RESOLUTION, "resolution", " dpi"},
    {SENSOR_PARAM_CAPTURE_MODE, "capture mode", ""},
    {SENSOR_PARAM_IMAGE_BYTES, "image bytes", ""},
    {SENSOR_PARAM_STATUS_SNAPSHOT, "status snapshot", ""},
    {SENSOR_PARAM_CORE_OPTION0, "core option 0", ""},
};

std::string parameterValueText(const ParameterLine& parameter, int value)
{
    if (parameter.code == SENSOR_PARAM_CAPTURE_MODE) {
        // Mode 0 hands out every frame on a type-1 sensor, which the
        // interface gives no way to tell.
        const char* meaning = value == SENSOR_CAPTURE_RAW ? " (raw)"
                              : value == SENSOR_CAPTURE_DETECTED ? " (detected; raw on a type-1 sensor)"
                                                                 : " (detected)";
        return std::to_string(value) + meaning;
    }
    if (parameter.code == SENSOR_PARAM_STATUS_SNAPSHOT && value >= 0) {
        return hexText(value, 4);
    }
    return std::to_string(value) + parameter.unit;
}

int runInfo(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, INFO_OPTIONS, 0, options, status)) {
        return status;
    }
    SensorSession session;
    if (!session.open(command, options, status)) {
        return status;
    }
    const SelectedSensor& sensor = session.sensor();
    void* handle = session.handle();
    bool complete = true;

    printField("sensor", std::to_string(sensor.index) + " of " + std::to_string(sensor.count));
    printField("product code", productCodeText(sensor.entry));

    char version[32] = {};
    const int versionResult = sensorGetVersion(version, static_cast<int>(sizeof version));
    if (versionResult == SENSOR_OK) {
        version[sizeof version - 1] = '\0';
        printField("library version", version);
    } else {
        complete = false;
        reportFailure("cannot read the library version: " + describeResult(versionResult));
    }

    std::string serial;
    const int serialResult = readSerialNumber(handle, serial);
    if (serialResult == SENSOR_OK) {
        printField("serial number (1103)", serial);
    } else {
        complete = false;
        reportFailure("cannot read the serial number: " + describeResult(serialResult));
    }

    const int ready = sensorStatus(handle);
    if (ready == SENSOR_OK || ready == SENSOR_ERR_NOT_READY) {
        printField("status", ready == SENSOR_OK ? "ready" : "not ready");
    } else {
        complete = false;
        reportFailure("cannot read the status: " + describeResult(ready));
    }

    // These answer with the value itself, which may be any int (core
    // option 0 is the core's), so every value is shown as it is.
    for (const ParameterLine& parameter : PARAMETER_LINES) {
        const int value = sensorGetParameter(handle, parameter.code);
        printField(std::string(parameter.label) + " (" + std::to_string(parameter.code) + ")",
                   parameterValueText(parameter, value));
    }
    return complete ? EXIT_SUCCEEDED : EXIT_FAILED;
}

} // namespace

const Command INFO_COMMAND{
    "info",
    "show the parameters, serial number, status and version of a sensor",
    "usage: ravkacap info [--device N]\n"
    "\n"
    "Opens a sensor and prints, one per line: its index and product code, the\n"
    "library version, the serial number (parameter 1103), the status (ready\n"
    "or not ready), and the parameters width (1), height (2), resolution (3),\n"
    "capture mode (5), image bytes (106), status snapshot (202) and core\n"
    "option 0 (31001). The number in brackets is the parameter code.\n"
    "\n"
    "Options:\n"
    "  --device N   the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "\n"
    "Exit status: 0 when everything could be read; 1 otherwise. A sensor that\n"
    "is not ready is reported, not a failure.\n",
    runInfo};

} // namespace ravkacap::tool
