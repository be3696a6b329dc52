/* Waits for a finger on the first sensor and saves its image as a PGM file:
   the polling loop an application writes around sensorCapture. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "ravkacap.h"

static void pause_briefly(void)
{
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, NULL);
}

int main(int argc, char** argv)
{
    const char* path = argc > 1 ? argv[1] : "finger.pgm";
    static unsigned char image[SENSOR_IMAGE_BYTES];
    DeviceEntry entry;
    void* handle;
    int polls;
    int result = 0;
    FILE* file;

    if (sensorEnumDevices(&entry, 1) < 1) {
        fprintf(stderr, "no sensor\n");
        return 1;
    }
    handle = sensorOpen(&entry);
    if (handle == NULL) {
        fprintf(stderr, "the sensor cannot be opened\n");
        return 1;
    }
    /* Each call reads one frame; 0 means no finger yet. */
    for (polls = 0; polls < 3000; ++polls) {
        result = sensorCapture(handle, image, (int)sizeof image);
        if (result != 0) {
            break;
        }
        pause_briefly();
    }
    sensorClose(handle);
    if (result == 0) {
        fprintf(stderr, "no finger within 30 s\n");
        return 1;
    }
    if (result != SENSOR_IMAGE_BYTES) {
        fprintf(stderr, "capture failed: %d\n", result);
        return 1;
    }
    file = fopen(path, "wb");
    if (file == NULL || fprintf(file, "P5\n%d %d\n255\n", SENSOR_IMAGE_WIDTH, SENSOR_IMAGE_HEIGHT) < 0 ||
        fwrite(image, 1, sizeof image, file) != sizeof image || fclose(file) != 0) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    printf("finger image saved to %s after %d polls\n", path, polls + 1);
    return 0;
}
