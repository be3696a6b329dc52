// Reading one frame per call and deciding whether to hand it out.
#pragma once

#include <cstdint>

#include "device/context.h"

namespace ravkacap {

// Values the capture gives the detector.
inline constexpr int32_t CAPTURE_PRESENCE_CONTRAST = 7000;
inline constexpr int32_t CAPTURE_BACKGROUND_CONTRAST = 6500;
inline constexpr int32_t CAPTURE_REQUIRED_HITS = 2;

// Behind sensorCapture, after its null checks (buffer non-null, length
// positive). Returns width x height when an image was copied out, 0 when the
// detector kept the frame, SENSOR_ERR_NOT_CONTEXT, SENSOR_ERR_INVALID for a
// short buffer, or SENSOR_ERR_DEVICE when the core sent no frame. Leaves the
// length bytes of buffer as zero-filling them first would: the image, if
// any, then zeros. Allocates nothing.
int32_t captureFrame(SensorContext* context, uint8_t* buffer, int32_t length);

}  // namespace ravkacap
