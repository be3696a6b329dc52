#include "capture/capture.h"

#include <cstring>

#include "capture/detector.h"
#include "device/core_constants.h"
#include "mvsensorcore.h"

namespace ravkacap {

namespace {

bool capturesRaw(const SensorContext& context)
{
    return context.captureMode == SENSOR_CAPTURE_RAW ||
           (context.captureMode == SENSOR_CAPTURE_DETECTED &&
            context.sensorType == SENSOR_TYPE_RAW_DEFAULT);
}

}  // namespace

int32_t captureFrame(SensorContext* context, uint8_t* buffer, int32_t length)
{
    if (!isLiveContext(context)) {
        return SENSOR_ERR_NOT_CONTEXT;
    }
    const int32_t imageBytes = context->width * context->height;
    if (length < imageBytes) {
        return SENSOR_ERR_INVALID;
    }
    uint8_t* raw = context->rawFrame.get();
    if (MVFPI_GetImage(context->coreHandle, raw, FRAME_BUFFER_BYTES) != 0) {
        return SENSOR_ERR_DEVICE;
    }
    if (!capturesRaw(*context) &&
        detectFinger(*context, raw, context->width, context->height, CAPTURE_PRESENCE_CONTRAST,
                     CAPTURE_BACKGROUND_CONTRAST, 0, CAPTURE_REQUIRED_HITS, 0) == 0) {
        return 0;
    }
    std::memcpy(buffer, raw, static_cast<std::size_t>(imageBytes));
    return imageBytes;
}

}  // namespace ravkacap
