/*
 * Answers the version request itself and passes the others to the sensor core, whose results go
 * back to the caller unchanged except for the status.
 */
#include "device/maintenance.h"

#include <cstring>

#include "device/core_constants.h"
#include "mvsensorcore.h"

namespace ravkacap {

int writeVersion(char* buffer, int size)
{
    // The minimum of 20 bytes is more than the 8 copied, seven characters and the NUL.
    if (buffer == nullptr || size < VERSION_BUFFER_MINIMUM) {
        return SENSOR_ERR_INVALID;
    }
    std::memcpy(buffer, LIBRARY_VERSION, sizeof LIBRARY_VERSION);
    return SENSOR_OK;
}

int deviceStatus(const SensorContext& context)
{
    // Starting from zero, an option the core leaves unwritten counts as not ready.
    int status = 0;
    MVFPI_GetOption(context.coreHandle, CORE_OPTION_STATUS, &status);
    return status != 0 ? SENSOR_OK : SENSOR_ERR_NOT_READY;
}

int rebootDevice(const SensorContext& context)
{
    return MVFPI_Reboot(context.coreHandle);
}

int rebootEntry(const DeviceEntry* entry)
{
    return MVFPI_RebootEx(entry, REBOOT_EX_MODE);
}

int upgradeFirmware(const SensorContext& context, const unsigned char* data, int length)
{
    return MVFPI_UpgradeFirmware(context.coreHandle, data, length);
}

void setCoreLogLevel(int level)
{
    MVFPI_SetLogLevel(level);
}

}  // namespace ravkacap
