#include "sensor_session.h"

#include <cstdio>
#include <string>

#include "result_text.h"

namespace ravkacap::tool {

std::string productCodeText(const DeviceEntry& entry)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(sensorEntryProductCode(&entry)));
    return text;
}

int readSerialNumber(void* handle, std::string& serial)
{
    // The library keeps at most 64 bytes of serial text.
    char buffer[128] = {};
    int size = static_cast<int>(sizeof buffer);
    const int result = sensorGetParameterEx(handle, SENSOR_PARAM_SERIAL_NUMBER, buffer, &size);
    serial.clear();
    if (result != SENSOR_OK) {
        return result;
    }
    if (size < 0 || size >= static_cast<int>(sizeof buffer)) {
        size = 0;
    }
    // The core's serial need not be clean text; keep the terminal safe.
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(buffer[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            serial += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
            serial += escaped;
        }
    }
    return result;
}

bool enumerateSensors(std::vector<DeviceEntry>& entries, int& status)
{
    entries.assign(MAX_SENSORS, DeviceEntry{});
    const int count = sensorEnumDevices(entries.data(), MAX_SENSORS);
    if (count < 0) {
        entries.clear();
        status = reportFailure("cannot list the sensors: " + describeResult(count), deviceExitStatus(count));
        return false;
    }
    entries.resize(static_cast<std::size_t>(count));
    if (count == 0) {
        status = reportFailure("no sensor found", EXIT_NO_SENSOR);
        return false;
    }
    return true;
}

namespace {

// The enumeration entry that --device (default 0) names.
bool selectSensor(const Command& command, const ParsedOptions& options, SelectedSensor& selected, int& status)
{
    long long index = 0;
    if (const std::string* text = options.value(DEVICE_OPTION.name)) {
        if (!parseInteger(*text, 0, MAX_SENSORS - 1, index)) {
            status = reportUsageError(command, "bad device index '" + *text + "'");
            return false;
        }
    }
    std::vector<DeviceEntry> entries;
    if (!enumerateSensors(entries, status)) {
        return false;
    }
    const int count = static_cast<int>(entries.size());
    if (index >= count) {
        status = reportFailure("--device " + std::to_string(index) + " is out of range: " + std::to_string(count) +
                                   (count == 1 ? " sensor" : " sensors") + " found (indexes from 0)",
                               EXIT_NO_SENSOR);
        return false;
    }
    selected.index = static_cast<int>(index);
    selected.count = count;
    selected.entry = entries[static_cast<std::size_t>(index)];
    return true;
}

}  // namespace

SensorSession::SensorSession(const SelectedSensor& sensor, SensorAccess access) : selected_(sensor)
{
    if (access == SensorAccess::Handle) {
        handle_ = sensorOpen(&selected_.entry);
    }
}

SensorSession::~SensorSession()
{
    if (handle_ != nullptr) {
        sensorClose(handle_);
    }
}

int runOnSensor(const Command& command, const ParsedOptions& options, const SensorWork& work)
{
    return runOnSensor(command, options, SensorAccess::Handle, work);
}

int runOnSensor(const Command& command, const ParsedOptions& options, SensorAccess access, const SensorWork& work)
{
    SelectedSensor selected;
    int status = EXIT_SUCCEEDED;
    if (!selectSensor(command, options, selected, status)) {
        return status;
    }
    const SensorSession session(selected, access);
    if (access == SensorAccess::Handle && session.handle() == nullptr) {
        return reportFailure("cannot open sensor " + std::to_string(selected.index) + " (product " +
                                 productCodeText(selected.entry) + ")",
                             EXIT_DEVICE);
    }
    return work(session);
}

}  // namespace ravkacap::tool
