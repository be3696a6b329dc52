// Finding, opening, reconnecting and closing devices.
#pragma once

#include "device/context.h"

namespace ravkacap {

// Copies up to max entries of the supported family into out; returns the
// count. The core is always asked, even for max <= 0.
int enumerateDevices(DeviceEntry* out, int max);

// Opens the entry's device and sets it up. Null when the core cannot open it
// or memory runs out; everything acquired is released then.
SensorContext* openDevice(const DeviceEntry& entry);

// Opens the device again, closes the old core handle, and repeats the
// hardware set-up, keeping mode, buffers and detector state.
// 0, or SENSOR_ERR_DEVICE when the device cannot be opened (nothing changes).
int reopenDevice(SensorContext& context);

// Drives the lines to rest, frees the buffers, closes the core handle and
// frees the record. A record without the marker is left alone.
void releaseContext(SensorContext* context);

}  // namespace ravkacap
