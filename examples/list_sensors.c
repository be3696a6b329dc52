/* Lists the attached sensors and their parameters. Plain C, to show the
   header works from C. */
#include <stdio.h>

#include "ravkacap.h"

int main(void)
{
    DeviceEntry entries[16];
    char version[32];
    int count;
    int i;

    if (sensorGetVersion(version, (int)sizeof version) == SENSOR_OK) {
        printf("ravkacap %s\n", version);
    }
    /* At most 16 sensors are listed, the room in entries; a negative count is an error code, while
       0 is a valid answer that prints an empty list. */
    count = sensorEnumDevices(entries, 16);
    if (count < 0) {
        fprintf(stderr, "enumeration failed: %d\n", count);
        return 1;
    }
    printf("%d sensor(s)\n", count);
    for (i = 0; i < count; ++i) {
        char serial[64];
        /* Capacity on the way in, text length on the way out, so it is set afresh for each sensor. */
        int size = (int)sizeof serial;
        void* handle = sensorOpen(&entries[i]);

        printf("sensor %d: product 0x%04X\n", i, sensorEntryProductCode(&entries[i]));
        if (handle == NULL) {
            printf("  cannot be opened\n");
            /* No handle exists here, so the parameter calls and sensorClose below are skipped and
               the next sensor is tried. */
            continue;
        }
        if (sensorGetParameterEx(handle, SENSOR_PARAM_SERIAL_NUMBER, serial, &size) == SENSOR_OK) {
            printf("  serial        %s\n", serial);
        }
        printf("  width         %d\n", sensorGetParameter(handle, SENSOR_PARAM_WIDTH));
        printf("  height        %d\n", sensorGetParameter(handle, SENSOR_PARAM_HEIGHT));
        printf("  resolution    %d dpi\n", sensorGetParameter(handle, SENSOR_PARAM_RESOLUTION));
        printf("  image bytes   %d\n", sensorGetParameter(handle, SENSOR_PARAM_IMAGE_BYTES));
        printf("  capture mode  %d\n", sensorGetParameter(handle, SENSOR_PARAM_CAPTURE_MODE));
        printf("  status word   0x%04X\n", sensorGetParameter(handle, SENSOR_PARAM_STATUS_SNAPSHOT));
        printf("  core option 0 %d\n", sensorGetParameter(handle, SENSOR_PARAM_CORE_OPTION0));
        printf("  status        %s\n", sensorStatus(handle) == SENSOR_OK ? "ready" : "not ready");
        /* Closed within the loop, so at most one sensor is held open at a time. */
        sensorClose(handle);
    }
    return 0;
}
