// ravkacap upgrade FILE: send a firmware image to a sensor.
#include <climits>
#include <csignal>
#include <string>
#include <vector>

#include "command.h"
#include "file_contents.h"
#include "interruption.h"
#include "result_text.h"
#include "sensor_session.h"

namespace ravkacap::tool {

namespace {

constexpr OptionRule UPGRADE_OPTIONS[] = {DEVICE_OPTION};

// The largest firmware image sent: far above what a sensor's firmware
// takes, and a bound on what a pipe or a device given as FILE can make the
// tool read and hold.
constexpr std::size_t MAX_FIRMWARE_BYTES = 64u * 1024 * 1024;
static_assert(MAX_FIRMWARE_BYTES <= static_cast<std::size_t>(INT_MAX), "the length passed on is an int");

int runUpgrade(const Command& command, const std::vector<std::string>& args)
{
    ParsedOptions options;
    int status = EXIT_SUCCEEDED;
    if (!parseCommandLine(command, args, UPGRADE_OPTIONS, 1, options, status)) {
        return status;
    }
    const std::string& path = options.positional[0];
    std::vector<unsigned char> image;
    std::string error;
    if (!readFileContents(path, MAX_FIRMWARE_BYTES, image, error)) {
        return reportFailure("cannot read " + path + ": " + error);
    }
    // The library passes data on unchecked; no core has a use for an empty
    // image, and this keeps a null pointer away from it.
    if (image.empty()) {
        return reportFailure("cannot upgrade from " + path + ": the file is empty");
    }
    return runOnSensor(command, options, [&](const SensorSession& session) {
        // A firmware image cut off half-way may leave the sensor unusable: a
        // first signal waits for the upgrade to end, a second ends the tool.
        const InterruptCheck interrupt;
        const int result = sensorUpgrade(session.handle(), image.data(), static_cast<int>(image.size()));
        if (interrupt.requested()) {
            return reportFailure(std::string("interrupted by ") + (interruptSignal() == SIGINT ? "SIGINT" : "SIGTERM") +
                                     " after the upgrade " + (result == 0 ? "succeeded" : "failed"),
                                 interruptedStatus());
        }
        if (result != 0) {
            const SensorFailure failure = explainFailure(session.handle(), result, ResultSource::Core);
            if (failure.status == EXIT_NOT_READY) {
                return reportFailure("upgrade failed: " + failure.message(), failure.status);
            }
            return reportFailure("upgrade failed: the device rejected the firmware image (" +
                                     describeCoreResult(result) + ")",
                                 EXIT_DEVICE);
        }
        printLine("sensor " + std::to_string(session.sensor().index) + ": firmware upgraded from " + path + " (" +
                  std::to_string(image.size()) + " bytes)");
        return EXIT_SUCCEEDED;
    });
}

}  // namespace

const Command UPGRADE_COMMAND{
    "upgrade", "send a firmware image to a sensor",
    "usage: ravkacap upgrade [--device N] FILE\n"
    "\n"
    "Reads FILE and sends its bytes, unchanged, to the sensor as a firmware\n"
    "image. The format of the image is the sensor core's; the tool does not\n"
    "look inside. The core's answer is reported: 0 is success, anything else\n"
    "a rejection, shown as \"core result N\" (its meaning is the core's).\n"
    "FILE may hold at most 67108864 bytes (64 MiB); a larger one is refused\n"
    "before anything is sent, a pipe or device as soon as more has come.\n"
    "\n"
    "Options:\n"
    "  -d, --device N  the sensor to use, an index from 'ravkacap list' (default 0)\n"
    "\n"
    "Exit status: 0 when the core accepted the image; 1 when the file cannot\n"
    "be read, is empty or too large; 5 when the core rejected it or the\n"
    "sensor cannot be opened; 3 when there is no such sensor; 2 for a bad\n"
    "option; 130 or 143 when SIGINT or SIGTERM came (a first one during the\n"
    "upgrade waits for it to end).\n",
    runUpgrade};

}  // namespace ravkacap::tool
