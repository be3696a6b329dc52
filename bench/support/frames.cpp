/*
 * Captures one raw frame of a resting finger from the simulated sensor and derives the benchmark
 * rasters from it: a two-level copy split at the mean, and larger images tiled by reflection. The
 * capture runs on first use and its outcome is kept, so a failure stays an empty frame for the
 * whole run and callers test for that.
 */
#include "support/frames.h"

#include "mvsim.h"
#include "ravkacap.h"

namespace ravkacap::bench {

namespace {

std::vector<uint8_t> captureRestingFinger()
{
    mvsimReset();
    std::vector<uint8_t> frame(SENSOR_IMAGE_BYTES);
    DeviceEntry entry;
    if (sensorEnumDevices(&entry, 1) < 1) {
        return {};
    }
    void* handle = sensorOpen(&entry);
    if (handle == nullptr) {
        return {};
    }
    sensorSetParameter(handle, SENSOR_PARAM_CAPTURE_MODE, SENSOR_CAPTURE_RAW);
    bool held = false;
    for (int i = 0; i < 100 && !held; ++i) {
        MvsimFrameTruth truth{};
        // Raw mode hands out frames of any phase, so the simulator's own record of the last frame
        // decides whether the finger was resting.
        held = sensorCapture(handle, frame.data(), SENSOR_IMAGE_BYTES) == SENSOR_IMAGE_BYTES &&
               mvsimLastFrameTruth(0, &truth) == 0 && truth.phase == MVSIM_PHASE_HELD;
    }
    sensorClose(handle);
    mvsimReset();
    return held ? frame : std::vector<uint8_t>{};
}

}  // namespace

const std::vector<uint8_t>& fingerprintFrame()
{
    static const std::vector<uint8_t> frame = captureRestingFinger();
    return frame;
}

std::vector<uint8_t> binarised(const std::vector<uint8_t>& frame)
{
    uint64_t sum = 0;
    for (const uint8_t pixel : frame) {
        sum += pixel;
    }
    const uint64_t mean = frame.empty() ? 0 : sum / frame.size();
    std::vector<uint8_t> out(frame.size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
        // Strictly above the mean: a frame of one uniform value turns wholly 0.
        out[i] = frame[i] > mean ? 255 : 0;
    }
    return out;
}

std::vector<uint8_t> fingerprintRaster(int32_t width, int32_t height)
{
    const std::vector<uint8_t>& frame = fingerprintFrame();
    std::vector<uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (frame.empty()) {
        return out;
    }
    for (int32_t y = 0; y < height; ++y) {
        const int32_t tileY = y / FRAME_HEIGHT;
        const int32_t inY = y % FRAME_HEIGHT;
        // Odd tiles read backwards: y = 360 gives tile 1, row 0 and source row 359, the same row
        // that y = 359 shows.
        const int32_t sourceY = tileY % 2 == 0 ? inY : FRAME_HEIGHT - 1 - inY;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t tileX = x / FRAME_WIDTH;
            const int32_t inX = x % FRAME_WIDTH;
            const int32_t sourceX = tileX % 2 == 0 ? inX : FRAME_WIDTH - 1 - inX;
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                frame[static_cast<std::size_t>(sourceY) * FRAME_WIDTH + static_cast<std::size_t>(sourceX)];
        }
    }
    return out;
}

}  // namespace ravkacap::bench
