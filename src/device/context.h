// The record behind a device handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "device/context_registry.h"
#include "mvsensorcore.h"
#include "ravkacap.h"

namespace ravkacap {

inline constexpr uint32_t SENSOR_CONTEXT_MARKER = 0x01234567u;
// The capacity passed to MVFPI_GetImage: two images and padding.
inline constexpr int32_t FRAME_BUFFER_BYTES = MVFPI_FRAME_BYTES;
inline constexpr int32_t IMAGE_WIDTH = SENSOR_IMAGE_WIDTH;
inline constexpr int32_t IMAGE_HEIGHT = SENSOR_IMAGE_HEIGHT;

// Owns one frame buffer. std::unique_ptr would do, but it is not
// standard-layout with every compiler, and the context must be.
class FrameBuffer {
public:
    FrameBuffer() = default;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;
    ~FrameBuffer() { reset(); }

    FrameBuffer& operator=(std::unique_ptr<uint8_t[]> bytes) noexcept
    {
        reset();
        bytes_ = bytes.release();
        return *this;
    }
    void reset() noexcept
    {
        delete[] bytes_;
        bytes_ = nullptr;
    }
    uint8_t* get() const noexcept { return bytes_; }
    explicit operator bool() const noexcept { return bytes_ != nullptr; }
    uint8_t& operator[](std::size_t index) const noexcept { return bytes_[index]; }

private:
    uint8_t* bytes_ = nullptr;
};

// Field order is fixed: code that inspects a handle relies on it.
struct SensorContext {
    uint32_t marker;
    void* coreHandle;
    int32_t width;
    int32_t height;
    FrameBuffer rawFrame;
    FrameBuffer workFrame;
    FrameBuffer workFrameCopy;
    FrameBuffer backgroundFrame;
    FrameBuffer matchMask;
    // Written once and never read by the library; kept for the field order.
    int32_t frameBufferSize;
    int32_t captureMode;
    uint8_t line49Level;
    char serialNumber[64];
    char auxText[64];
    int32_t detectArmed;
    int32_t detectHits;
    // Written by the detector and never read by it; kept for the field order.
    int32_t detectLastContrast;
    int32_t detectLastBlocks;
    int32_t sensorType;
    int32_t coreOption0;
    uint16_t option4Snapshot;
    DeviceEntry deviceEntry;
};

static_assert(std::is_standard_layout_v<SensorContext>);
static_assert(sizeof(DeviceEntry) == 84);

// A live context is one that sensorOpen handed out and that is not yet
// closed, with the marker in its first field. The look-up comes first, so a
// closed handle or a stray pointer is never read.
inline bool isLiveContext(const void* handle)
{
    return handle != nullptr && isRegisteredContext(handle) &&
           static_cast<const SensorContext*>(handle)->marker == SENSOR_CONTEXT_MARKER;
}

}  // namespace ravkacap
