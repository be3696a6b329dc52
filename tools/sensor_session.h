// Finding and opening the sensor that --device names, through the public
// interface only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "ravkacap.h"

namespace ravkacap::tool {

inline constexpr OptionRule DEVICE_OPTION{"--device", true};

// The core's enumeration table holds no more than this.
inline constexpr int MAX_SENSORS = 128;

// The attached sensors of the family. On failure, or when there is none
// ("no sensor found"), reports it and returns false with the exit status.
bool enumerateSensors(std::vector<DeviceEntry>& entries, int& status);

// An enumeration entry with its place among the attached sensors.
struct SelectedSensor {
    int index = 0;
    int count = 0;
    DeviceEntry entry{};
};

// "0x0301".
std::string productCodeText(const DeviceEntry& entry);

// Reads a text parameter (SENSOR_PARAM_SERIAL_NUMBER, SENSOR_PARAM_AUX_TEXT),
// with bytes that are not printable ASCII shown as \xNN. Returns the result of
// sensorGetParameterEx.
int readTextParameter(void* handle, int code, std::string& text);
int readSerialNumber(void* handle, std::string& serial);

// Why a call on an open sensor failed, for a message, and the exit status.
struct SensorFailure {
    std::string text;
    int status;
    std::string advice;  // what to do, for the end of the message; may be empty

    // text, and "; " and the advice when there is one.
    std::string message() const { return advice.empty() ? text : text + "; " + advice; }
};

// Whether result is the library's or the sensor core's own (reboot, upgrade).
enum class ResultSource { Library, Core };

// Explains a failed call's result. A sensor that is not ready makes many
// calls fail with a plain device failure, so sensorStatus is asked: when it
// says not ready, the text is "the sensor is not ready (RESULT)", with
// advice, and the status EXIT_NOT_READY. Otherwise the result in words and
// deviceExitStatus(result) (EXIT_DEVICE for a core's result).
SensorFailure explainFailure(void* handle, int result, ResultSource source = ResultSource::Library);

// "ravkacap: WHAT: " and explainFailure's message on stderr; returns its status.
int reportSensorFailure(void* handle, std::string_view what, int result, ResultSource source = ResultSource::Library);

// How a command reaches its sensor: through an open handle, or through the
// enumeration entry alone, as a reboot does, which must reach a sensor that
// no longer opens.
enum class SensorAccess { Handle, EntryOnly };

// A sensor, open unless reached by its entry only, and closed when the
// session ends.
class SensorSession {
public:
    // handle() is null when the sensor does not open.
    explicit SensorSession(const SelectedSensor& sensor, SensorAccess access = SensorAccess::Handle);
    ~SensorSession();
    SensorSession(const SensorSession&) = delete;
    SensorSession& operator=(const SensorSession&) = delete;

    void* handle() const { return handle_; }
    const SelectedSensor& sensor() const { return selected_; }

private:
    SelectedSensor selected_;
    void* handle_ = nullptr;
};

using SensorWork = std::function<int(const SensorSession& session)>;

// What every device command does around its own work: finds the sensor that
// --device names (default 0), opens it, runs work and closes it, whatever
// work returns. The exit status is work's, or that of a failure to find or
// open the sensor, which is reported.
int runOnSensor(const Command& command, const ParsedOptions& options, const SensorWork& work);
int runOnSensor(const Command& command, const ParsedOptions& options, SensorAccess access, const SensorWork& work);

}  // namespace ravkacap::tool
