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
    {SENSOR_PARAM_WIDTH, "width", " pixels"},         {SENSOR_PARAM_HEIGHT, "height", " pixels"},
    {SENSOR_PARAM_RESOLUTION, "resolution", " dpi"},  {SENSOR_PARAM_CAPTURE_MODE, "capture mode", ""},
    {SENSOR_PARAM_IMAGE_BYTES, "image bytes", ""},    {SENSOR_PARAM_STATUS_SNAPSHOT, "status snapshot", ""},
    {SENSOR_PARAM_CORE_OPTION0, "core option 0", ""},
};

std::string parameterValueText(const ParameterLine& parameter, int value)
{
    if (parameter.code == SENSOR_PARAM_CAPTURE_MODE) {
        // Mode 0 hands out every frame on a type-1 sensor, which the
        // interface gives no way to tell.
        const char* meaning = " (detected)";
        if (value == SENSOR_CAPTURE_RAW) {
            meaning = " (raw)";
        } else if (value == SENSOR_CAPTURE_DETECTED) {
            meaning = " (detected; raw on a type-1 sensor)";
        }
        return std::to_string(value) + meaning;
    }
    if (parameter.code == SENSOR_PARAM_STATUS_SNAPSHOT && value >= 0) {
        return hexText(value, 4);
    }
    return std::to_string(value) + parameter.unit;
}

// What info finds, as aligned lines or as one JSON object printed at the
// end. A field that cannot be read is reported at once and makes the report
// incomplete.
class InfoReport {
public:
    explicit InfoReport(bool json) : json_(json) {}

    void field(const std::string& label, const std::string& key, const std::string& text, nlohmann::json value)
    {
        if (json_) {
            object_[key] = std::move(value);
        } else {
            printField(label, text);
        }
    }
    void missing(const std::string& what, int result)
    {
        complete_ = false;
        reportFailure("cannot read the " + what + ": " + describeResult(result));
    }
    bool json() const { return json_; }
    nlohmann::json& object() { return object_; }

    int finish() const
    {
        if (json_) {
            printJsonLine(object_.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
        }
        return complete_ ? EXIT_SUCCEEDED : EXIT_DEVICE;
    }

private:
    bool json_;
    nlohmann::json object_;
    bool complete_ = true;
};

void addSensor(InfoReport& report, const SelectedSensor& sensor)
{
    report.field("sensor", "sensor", std::to_string(sensor.index) + " of " + std::to_string(sensor.count),
                 sensor.index);
    if (report.json()) {
        report.object()["sensors"] = sensor.count;
    }
    report.field("product code", "product_code", productCodeText(sensor.entry), productCodeText(sensor.entry));
}

void addLibraryVersion(InfoReport& report)
{
    char version[32] = {};
    const int result = sensorGetVersion(version, static_cast<int>(sizeof version));
    if (result != SENSOR_OK) {
        report.missing("library version", result);
        return;
    }
    version[sizeof version - 1] = '\0';
    report.field("library version", "library_version", version, std::string(version));
}

void addSerialNumber(InfoReport& report, void* handle)
{
    std::string serial;
    const int result = readSerialNumber(handle, serial);
    if (result != SENSOR_OK) {
        report.missing("serial number", result);
        return;
    }
    report.field("serial number (1103)", "serial_number", serial, serial);
}

// Always empty with this library, but shown so that a sensor that fills it
// is seen.
void addAuxText(InfoReport& report, void* handle)
{
    std::string text;
    const int result = readTextParameter(handle, SENSOR_PARAM_AUX_TEXT, text);
    if (result != SENSOR_OK) {
        report.missing("auxiliary text", result);
        return;
    }
    report.field("auxiliary text (1104)", "aux_text", text.empty() ? "(empty)" : text, text);
}

void addStatus(InfoReport& report, void* handle)
{
    const int ready = sensorStatus(handle);
    if (ready != SENSOR_OK && ready != SENSOR_ERR_NOT_READY) {
        report.missing("status", ready);
        return;
    }
    report.field("status", "ready", ready == SENSOR_OK ? "ready" : "not ready", ready == SENSOR_OK);
}

// These answer with the value itself, which may be any int (core option 0
// is the core's), so every value is shown as it is.
void addParameters(InfoReport& report, void* handle)
{
    nlohmann::json parameters = nlohmann::json::object();
    for (const ParameterLine& parameter : PARAMETER_LINES) {
        const int value = sensorGetParameter(handle, parameter.code);
        if (report.json()) {
            parameters[std::to_string(parameter.code)] = {{"name", parameter.label}, {"value", value}};
        } else {
            printField(std::string(parameter.label) + " (" + std::to_string(parameter.code) + ")",
                       parameterValueText(parameter, value));
        }
    }
    if (report.json()) {
        report.object()["parameters"] = parameters;
    }
}

// The type is not a parameter: a sensor of type 1 hands out every frame in
// capture mode 0, which a new handle is in, while on any other sensor the
// detector's first frame never gives an image. One capture tells them apart.
void addSensorType(InfoReport& report, void* handle)
{
    std::vector<unsigned char> frame(SENSOR_IMAGE_BYTES);
    const int result = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES);
    // Only type 1 can be told from the others, so JSON has a yes or no
    // (null when unknown) rather than a type number.
    if (result == SENSOR_IMAGE_BYTES) {
        report.field("sensor type", "sensor_type_1", "1 (every frame is an image in capture mode 0)", true);
    } else if (result == 0) {
        report.field("sensor type", "sensor_type_1", "not 1 (capture mode 0 runs the finger detector)", false);
    } else {
        report.field("sensor type", "sensor_type_1",
                     "unknown (the probing capture failed: " + explainFailure(handle, result).message() + ")", nullptr);
    }
}

int runInfo(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, INFO_OPTIONS, 0, options, status)) {
        return status;
    }
    return runOnSensor(command, options, [&](const SensorSession& session) {
        InfoReport report(options.has("--json"));
        addSensor(report, session.sensor());
        addLibraryVersion(report);
        addSerialNumber(report, session.handle());
        addAuxText(report, session.handle());
        addStatus(report, session.handle());
        addParameters(report, session.handle());
        // Last: the probing capture reads a frame.
        addSensorType(report, session.handle());
        return report.finish();
    });
}

}  // namespace

const Command INFO_COMMAND{
    "info", "show a sensor's parameters, serial number, status and version",
    "usage: ravkacap info [--device N] [--json]\n"
    "\n"
    "Opens a sensor and prints, one per line: its index and product code, the\n"
    "library version, the serial number (parameter 1103), the auxiliary text\n"
    "(1104; \"(empty)\" when empty, as this library keeps it), the status\n"
    "(ready or not ready), and the parameters width (1), height (2),\n"
    "resolution (3), capture mode (5), image bytes (106), status snapshot\n"
    "(202) and core option 0 (31001), and the sensor type. The number in\n"
    "brackets is the parameter code. The library has no parameter for the\n"
    "type: it is read from one capture in the default mode, which hands out a\n"
    "frame at once only on a sensor of type 1 (every frame is an image\n"
    "there), so info reads one frame. With --json one JSON object with the\n"
    "same fields; the type is \"sensor_type_1\": true, false, or null when\n"
    "the probing capture failed.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "  --json          one JSON object instead of the text\n"
    "\n"
    "Exit status: 0 when everything could be read; 5 otherwise; 3 when there\n"
    "is no such sensor; 2 for a bad option. A sensor that is not ready is\n"
    "reported, not a failure.\n",
    runInfo};

}  // namespace ravkacap::tool
