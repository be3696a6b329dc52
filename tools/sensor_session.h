// Finding and opening the sensor that --device names, through the public
// interface only.
#pragma once

#include <string>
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

// The enumeration entry that --device (default 0) names.
struct SelectedSensor {
    int index = 0;
    int count = 0;
    DeviceEntry entry{};
};

bool selectSensor(const Command& command, const ParsedOptions& options, SelectedSensor& selected,
                  int& status);

// "0x0301".
std::string productCodeText(const DeviceEntry& entry);

// Reads the serial number text, with bytes that are not printable ASCII shown
// as \xNN. Returns the result of sensorGetParameterEx.
int readSerialNumber(void* handle, std::string& serial);

// An open handle, closed when the session ends.
class SensorSession {
public:
    SensorSession() = default;
    ~SensorSession();
    SensorSession(const SensorSession&) = delete;
    SensorSession& operator=(const SensorSession&) = delete;

    bool open(const Command& command, const ParsedOptions& options, int& status);
    void* handle() const { return handle_; }
    const SelectedSensor& sensor() const { return selected_; }

private:
    void* handle_ = nullptr;
    SelectedSensor selected_;
};

} // namespace ravkacap::tool
