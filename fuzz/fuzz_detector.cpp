// Feeds arbitrary frames through the detector of one context: every input
// byte pattern must give a decision of 0 or 1 and keep the state sane. A
// frame is only altered when it is handed out, and then only by taking the
// image stored behind it; a hand-out leaves the detector idle; the background
// is always a binary frame. A second context runs the plain steps on the same
// frames: answers, state and all five buffers must stay the same.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/capture/plain_detector.h"
#include "capture/detector.h"
#include "common/allocation.h"
#include "device/context.h"

namespace {

bool allocateBuffers(ravkacap::SensorContext& context)
{
    for (ravkacap::FrameBuffer* buffer : {&context.rawFrame, &context.workFrame, &context.workFrameCopy,
                                          &context.backgroundFrame, &context.matchMask}) {
        *buffer = ravkacap::allocateArray<uint8_t>(ravkacap::FRAME_BUFFER_BYTES);
        if (!*buffer) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ravkacap;
    SensorContext context{};
    SensorContext plain{};
    context.marker = SENSOR_CONTEXT_MARKER;
    context.width = IMAGE_WIDTH;
    context.height = IMAGE_HEIGHT;
    if (!allocateBuffers(context) || !allocateBuffers(plain)) {
        return 0;
    }
    if (size < 2) {
        return 0;
    }
    const int32_t requiredHits = 1 + data[0] % 3;
    const int32_t invert = data[1] & 1;
    const int32_t withoutBackground = (data[1] >> 1) & 1;
    // Sizes with partial blocks right, below, or none; an all-ones byte
    // selects the capture's own.
    const struct {
        int32_t width, height;
    } sizes[] = {{255, 361}, {17, 33}, {600, 256}, {IMAGE_WIDTH, IMAGE_HEIGHT}};
    const auto frameSize = sizes[(data[1] >> 2) & 3];
    data += 2;
    size -= 2;

    // Each frame is the input tiled over the raw buffer, shifted per frame so
    // that consecutive frames differ.
    const size_t frameBytes = static_cast<size_t>(frameSize.width) * static_cast<size_t>(frameSize.height);
    std::vector<uint8_t> before(2 * frameBytes);
    for (size_t frame = 0; frame < 6 && size > 0; ++frame) {
        uint8_t* raw = context.rawFrame.get();
        for (size_t i = 0; i < 2 * frameBytes; ++i) {
            raw[i] = data[(i / 64 + frame * 7) % size];
        }
        std::memcpy(before.data(), raw, before.size());
        std::memcpy(plain.rawFrame.get(), raw, FRAME_BUFFER_BYTES);
        const int32_t decision = detectFinger(context, raw, frameSize.width, frameSize.height, 7000, 6500, invert,
                                              requiredHits, withoutBackground);
        const int32_t plainDecision =
            testing::plainDetectFinger(plain, plain.rawFrame.get(), frameSize.width, frameSize.height, 7000, 6500,
                                       invert, requiredHits, withoutBackground);
        if (decision != plainDecision || !testing::detectorDifference(context, plain).empty()) {
            __builtin_trap();
        }
        if ((decision != 0 && decision != 1) || (context.detectArmed != 0 && context.detectArmed != 1) ||
            context.detectHits < 0 || context.detectHits >= requiredHits) {
            __builtin_trap();
        }
        const bool unchanged = std::memcmp(raw, before.data(), before.size()) == 0;
        const bool secondTaken = std::memcmp(raw, before.data() + frameBytes, frameBytes) == 0 &&
                                 std::memcmp(raw + frameBytes, before.data() + frameBytes, frameBytes) == 0;
        if (!unchanged && (decision != 1 || !secondTaken)) {
            __builtin_trap();
        }
        if (decision == 1 && (context.detectArmed != 0 || context.detectHits != 0)) {
            __builtin_trap();
        }
        const uint8_t* background = context.backgroundFrame.get();
        if (!std::all_of(background, background + frameBytes, [](uint8_t v) { return v == 0 || v == 255; })) {
            __builtin_trap();
        }
    }
    return 0;
}
