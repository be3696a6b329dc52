/*
 * Reads a frame from the core into the context's own raw buffer, lets the detector decide on it
 * unless the context captures raw, and copies the first image out. Checks run from handle to size
 * to read, and each failure clears the caller's buffer before returning its code.
 */
#include "capture/capture.h"

#include <cstring>

#include "capture/detector.h"
#include "device/core_constants.h"
#include "mvsensorcore.h"

namespace ravkacap {

namespace {

// Every outcome but an image leaves all length bytes of the buffer 0.
void clearBuffer(uint8_t* buffer, std::size_t length)
{
    std::memset(buffer, 0, length);
}

bool capturesRaw(const SensorContext& context)
{
    // The detected mode also counts as raw when the sensor type is SENSOR_TYPE_RAW_DEFAULT.
    return context.captureMode == SENSOR_CAPTURE_RAW ||
           (context.captureMode == SENSOR_CAPTURE_DETECTED && context.sensorType == SENSOR_TYPE_RAW_DEFAULT);
}

}  // namespace

int32_t captureFrame(SensorContext* context, uint8_t* buffer, int32_t length)
{
    const std::size_t bufferBytes = static_cast<std::size_t>(length);
    if (!isLiveContext(context)) {
        clearBuffer(buffer, bufferBytes);
        return SENSOR_ERR_NOT_CONTEXT;
    }
    const int32_t imageBytes = context->width * context->height;
    if (length < imageBytes) {
        clearBuffer(buffer, bufferBytes);
        return SENSOR_ERR_INVALID;
    }
    uint8_t* raw = context->rawFrame.get();
    if (MVFPI_GetImage(context->coreHandle, raw, FRAME_BUFFER_BYTES) != 0) {
        clearBuffer(buffer, bufferBytes);
        return SENSOR_ERR_DEVICE;
    }
    // The short circuit matters: a raw capture never runs the detector, so its armed state and hit
    // count stay as they were.
    if (!capturesRaw(*context) &&
        detectFinger(*context, raw, context->width, context->height, CAPTURE_PRESENCE_CONTRAST,
                     CAPTURE_BACKGROUND_CONTRAST, 0, CAPTURE_REQUIRED_HITS, 0) == 0) {
        clearBuffer(buffer, bufferBytes);
        return 0;
    }
    // The image overwrites its bytes whole: only those behind it are cleared.
    const std::size_t copied = static_cast<std::size_t>(imageBytes);
    // Copied only after detectFinger, which may have moved the second image over the first.
    std::memcpy(buffer, raw, copied);
    std::memset(buffer + copied, 0, bufferBytes - copied);
    return imageBytes;
}

}  // namespace ravkacap
