/* An application built against the installed library. */
#include <stdio.h>

#include <ravkacap.h>

int main(void)
{
    char version[20];
    DeviceEntry entry;
    if (sensorGetVersion(version, (int)sizeof version) != SENSOR_OK) {
        return 1;
    }
    printf("%s %d\n", version, sensorEnumDevices(&entry, 1));
    return 0;
}
