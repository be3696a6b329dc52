// ravkacap info: everything the library tells about one sensor.
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule INFO_OPTIONS[] = {DEVICE_OPTION, JSON_OPTION};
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

// The type is not a parameter: a sensor of type 1 hands out every frame in
// capture mode 0, which a new handle is in, while on any other sensor the
// detector's first frame never gives an image. One capture tells them apart.
std::string sensorTypeText(void* handle, nlohmann::json& json)
{
    std::vector<unsigned char> frame(SENSOR_IMAGE_BYTES);
    const int result = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES);
    if (result == SENSOR_IMAGE_BYTES) {
        json = 1;
        return "1 (every frame is an image in capture mode 0)";
    }
    if (result == 0) {
        json = "not 1";
        return "not 1 (capture mode 0 runs the finger detector)";
    }
    json = nullptr;
    return "unknown (the probing capture failed: " + describeResult(result) + ")";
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
    const bool json = options.has("--json");
    nlohmann::json object;
    bool complete = true;
    const auto field = [&](const std::string& label, const std::string& key, const std::string& text,
                           nlohmann::json value) {
        if (json) {
            object[key] = std::move(value);
        } else {
            printField(label, text);
        }
    };

    field("sensor", "sensor", std::to_string(sensor.index) + " of " + std::to_string(sensor.count), sensor.index);
    if (json) {
        object["sensors"] = sensor.count;
    }
    field("product code", "product_code", productCodeText(sensor.entry), productCodeText(sensor.entry));

    char version[32] = {};
    const int versionResult = sensorGetVersion(version, static_cast<int>(sizeof version));
    if (versionResult == SENSOR_OK) {
        version[sizeof version - 1] = '\0';
        field("library version", "library_version", version, std::string(version));
    } else {
        complete = false;
        reportFailure("cannot read the library version: " + describeResult(versionResult));
    }

    std::string serial;
    const int serialResult = readSerialNumber(handle, serial);
    if (serialResult == SENSOR_OK) {
        field("serial number (1103)", "serial_number", serial, serial);
    } else {
        complete = false;
        reportFailure("cannot read the serial number: " + describeResult(serialResult));
    }

    const int ready = sensorStatus(handle);
    if (ready == SENSOR_OK || ready == SENSOR_ERR_NOT_READY) {
        field("status", "ready", ready == SENSOR_OK ? "ready" : "not ready", ready == SENSOR_OK);
    } else {
        complete = false;
        reportFailure("cannot read the status: " + describeResult(ready));
    }

    // These answer with the value itself, which may be any int (core
    // option 0 is the core's), so every value is shown as it is.
    nlohmann::json parameters = nlohmann::json::object();
    for (const ParameterLine& parameter : PARAMETER_LINES) {
        const int value = sensorGetParameter(handle, parameter.code);
        if (json) {
            parameters[std::to_string(parameter.code)] = {{"name", parameter.label}, {"value", value}};
        } else {
            printField(std::string(parameter.label) + " (" + std::to_string(parameter.code) + ")",
                       parameterValueText(parameter, value));
        }
    }
    if (json) {
        object["parameters"] = parameters;
    }
    // Last: the probing capture reads a frame.
    nlohmann::json type;
    const std::string typeText = sensorTypeText(handle, type);
    field("sensor type", "sensor_type", typeText, type);
    if (json) {
        printJsonLine(object.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    }
    return complete ? EXIT_SUCCEEDED : EXIT_DEVICE;
}

} // namespace

const Command INFO_COMMAND{
    "info",
    "show the parameters, serial number, status and version of a sensor",
    "usage: ravkacap info [--device N] [--json]\n"
    "\n"
    "Opens a sensor and prints, one per line: its index and product code, the\n"
    "library version, the serial number (parameter 1103), the status (ready\n"
    "or not ready), and the parameters width (1), height (2), resolution (3),\n"
    "capture mode (5), image bytes (106), status snapshot (202) and core\n"
    "option 0 (31001), and the sensor type. The number in brackets is the\n"
    "parameter code. The library has no parameter for the type: it is read\n"
    "from one capture in the default mode, which hands out a frame at once\n"
    "only on a sensor of type 1 (every frame is an image there), so info\n"
    "reads one frame. With --json one JSON object with the same fields.\n"
    "\n"
    "Options:\n"
    "  --device N   the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "  --json       one JSON object instead of the text\n"
    "\n"
    "Exit status: 0 when everything could be read; 5 otherwise; 3 when there\n"
    "is no such sensor. A sensor that is not ready is reported, not a\n"
    "failure.\n",
    runInfo};

} // namespace ravkacap::tool
