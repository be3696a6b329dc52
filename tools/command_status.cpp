// ravkacap status: is the sensor ready now?
#include <nlohmann/json.hpp>

#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule STATUS_OPTIONS[] = {DEVICE_OPTION, JSON_OPTION};

int runStatus(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, STATUS_OPTIONS, 0, options, status)) {
        return status;
    }
    // The lambda takes options by reference, so it has to run before runStatus returns.
    return runOnSensor(command, options, [&](const SensorSession& session) {
        const int result = sensorStatus(session.handle());
        // Not ready is one of the two proper answers, so it passes this test. Any other result
        // means that the question itself failed, and neither "ready" nor "not ready" is printed.
        if (result != SENSOR_OK && result != SENSOR_ERR_NOT_READY) {
            return reportFailure("status failed: " + describeResult(result), EXIT_DEVICE);
        }
        const bool ready = result == SENSOR_OK;
        if (options.has("--json")) {
            // A plain dump is enough here: the object holds an int and a bool, and no text from
            // the sensor that could be invalid UTF-8.
            printJsonLine(nlohmann::json{{"sensor", session.sensor().index}, {"ready", ready}}.dump());
        } else {
            printLine(ready ? "ready" : "not ready");
        }
        // The same flag decides the output and the exit status, so a script can go by either. With
        // --json a sensor that is not ready also ends with EXIT_NOT_READY, although the object was
        // printed.
        return ready ? EXIT_SUCCEEDED : EXIT_NOT_READY;
    });
}

}  // namespace

const Command STATUS_COMMAND{
    "status", "ask a sensor whether it is ready",
    "usage: ravkacap status [--device N] [--json]\n"
    "\n"
    "Asks the sensor for its status now and prints \"ready\" or \"not ready\";\n"
    "with --json {\"sensor\": 0, \"ready\": true}.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "  --json          one JSON object instead of the text\n"
    "\n"
    "Exit status: 0 when ready, so that a script can write\n"
    "'ravkacap status && ...'; 4 when not ready; 3 when there is no such\n"
    "sensor; 5 when the sensor fails; 2 for a bad option.\n",
    runStatus};

}  // namespace ravkacap::tool
