// ravkacap reboot: restart a sensor.
#include "command.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule REBOOT_OPTIONS[] = {DEVICE_OPTION};

int runReboot(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, REBOOT_OPTIONS, 0, options, status)) {
        return status;
    }
    // Through the enumeration entry, not a handle: a sensor that no longer
    // opens is just the one that needs a reboot.
    return runOnSensor(command, options, SensorAccess::EntryOnly, [](const SensorSession& session) {
        // With EntryOnly the session serves just to hand over the chosen sensor; its handle is not
        // used here.
        const SelectedSensor& sensor = session.sensor();
        // This result is the core's own: it is compared with 0 and put into words by
        // describeCoreResult, not by the describeResult that the library's results go through.
        const int result = sensorRebootEx(&sensor.entry);
        if (result != 0) {
            // Every nonzero result ends with the same status, so the message is the one place that
            // tells the causes apart.
            return reportFailure("reboot failed: " + describeCoreResult(result), EXIT_DEVICE);
        }
        // Printed as soon as the call returns 0. Nothing here waits for the sensor or checks that
        // it answers again.
        printLine("sensor " + std::to_string(sensor.index) + " rebooted");
        return EXIT_SUCCEEDED;
    });
}

}  // namespace

const Command REBOOT_COMMAND{
    "reboot", "reboot a sensor",
    "usage: ravkacap reboot [--device N]\n"
    "\n"
    "Asks the sensor core to reboot the sensor. The sensor is not opened for\n"
    "this, so a sensor that no longer opens can be rebooted too.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "\n"
    "Exit status: 0 when the core reports success (result 0); 5 otherwise,\n"
    "with the core's result in the message; 3 when there is no such sensor;\n"
    "2 for a bad option.\n",
    runReboot};

}  // namespace ravkacap::tool
