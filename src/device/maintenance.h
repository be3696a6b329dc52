// Version, status, reboot, firmware upgrade and the core's log level.
#pragma once

#include "device/context.h"

namespace ravkacap {

inline constexpr char LIBRARY_VERSION[] = "2.0.0.1";
inline constexpr int VERSION_BUFFER_MINIMUM = 20;

// Writes the version text and its NUL at the start of buffer.
int writeVersion(char* buffer, int size);
// 0 when the device reports ready now, SENSOR_ERR_NOT_READY otherwise.
int deviceStatus(const SensorContext& context);
int rebootDevice(const SensorContext& context);
int rebootEntry(const DeviceEntry* entry);
int upgradeFirmware(const SensorContext& context, const unsigned char* data, int length);
void setCoreLogLevel(int level);

}  // namespace ravkacap
