// ravkacap status: is the sensor ready now?
#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule STATUS_OPTIONS[] = {DEVICE_OPTION};

int runStatus(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, STATUS_OPTIONS, 0, options, status)) {
        return status;
    }
    SensorSession session;
    if (!session.open(command, options, status)) {
        return status;
    }
    const int result = sensorStatus(session.handle());
    if (result == SENSOR_OK) {
        printLine("ready");
        return EXIT_SUCCEEDED;
    }
    if (result == SENSOR_ERR_NOT_READY) {
        printLine("not ready");
        return EXIT_FAILED;
    }
    return reportFailure("status failed: " + describeResult(result));
}

} // namespace

const Command STATUS_COMMAND{
    "status",
    "ask a sensor whether it is ready",
    "usage: ravkacap status [--device N]\n"
    "\n"
    "Asks the sensor for its status now and prints \"ready\" or \"not ready\".\n"
    "\n"
    "Options:\n"
    "  --device N   the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "\n"
    "Exit status: 0 when ready; 1 when not ready or on failure, so that a\n"
    "script can write 'ravkacap status && ...'.\n",
    runStatus};

} // namespace ravkacap::tool
