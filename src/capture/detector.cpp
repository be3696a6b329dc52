#include "capture/detector.h"

#include <cstring>

#include "capture/fused_measures.h"

namespace ravkacap {

namespace {

constexpr int32_t MIN_HIGH_BLOCKS = 10;

void takeBackground(SensorContext& context, std::size_t bytes)
{
    std::memcpy(context.backgroundFrame.get(), context.workFrame.get(), bytes);
}

struct FrameFigures {
    int32_t darkness = 0;
    int32_t contrast = 0;
    int32_t highBlocks = 0;
    // Taken only when the mask was built along with the binarisation.
    bool changeTaken = false;
    int32_t change = 0;
};

// Copies the frame into workFrameCopy, binarises it at its mean - 12 into
// workFrame and measures its blocks. When withMask is set, builds matchMask
// from the binarised frame and the background in the same pass and measures
// it too.
FrameFigures measureFrame(SensorContext& context, const uint8_t* frame, int32_t width, int32_t height,
                          std::size_t bytes, int32_t invert, bool withMask)
{
    FrameFigures figures;
    uint8_t* copy = context.workFrameCopy.get();
    const uint32_t sum = copyFrameSummed(frame, copy, bytes, invert != 0);
    const uint32_t threshold =
        sum / (static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) + DETECT_BINARIZE_OFFSET;
    figures.darkness = static_cast<int32_t>(255u - threshold);
    int32_t unusedBlocks = 0;
    binarizeMatchMeasured(copy, context.workFrame.get(), width, height, threshold,
                          withMask ? context.backgroundFrame.get() : nullptr,
                          withMask ? context.matchMask.get() : nullptr, &figures.contrast, &figures.highBlocks,
                          &figures.change, &unusedBlocks);
    figures.changeTaken = withMask;
    return figures;
}

// Builds matchMask from the working frame and the background; returns the
// mask's block contrast.
int32_t measureChange(SensorContext& context, int32_t width, int32_t height)
{
    int32_t change = 0;
    int32_t unusedBlocks = 0;
    matchMeasured(context.workFrame.get(), context.backgroundFrame.get(), context.matchMask.get(), width, height,
                  &change, &unusedBlocks);
    return change;
}

}  // namespace

int32_t fingerPresent(int32_t contrast, int32_t change, int32_t darkness, int32_t highBlocks, int32_t presenceContrast,
                      int32_t backgroundContrast, int32_t withoutBackground, const uint8_t* frame,
                      const uint8_t* workFrameCopy)
{
    if (frame == nullptr || workFrameCopy == nullptr || highBlocks < MIN_HIGH_BLOCKS) {
        return 0;
    }
    const int32_t a = presenceContrast;
    const int32_t b = backgroundContrast;
    if (withoutBackground != 0) {
        return contrast > a || (darkness > DARK_FRAME && contrast > a - DARK_FRAME_SLACK);
    }
    return (contrast > a && change > b + CLEAR_CHANGE_MARGIN) ||
           (darkness > DARK_FRAME && contrast > a - DARK_FRAME_SLACK && change > b - DARK_FRAME_SLACK) ||
           (darkness < BRIGHT_FRAME && contrast > a + BRIGHT_FRAME_MARGIN && change > b + BRIGHT_FRAME_MARGIN);
}

int32_t detectFinger(SensorContext& context, uint8_t* frame, int32_t width, int32_t height, int32_t presenceContrast,
                     int32_t backgroundContrast, int32_t invert, int32_t requiredHits, int32_t withoutBackground)
{
    // The capture always passes the sensor's size; nothing else is measured.
    if (frame == nullptr || width <= 0 || height <= 0) {
        return 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Only an armed detector with no hits can reject a frame before its
    // mask is built; otherwise the mask comes in the same pass.
    const bool mayReject = context.detectArmed == 1 && context.detectHits <= 0;
    const FrameFigures figures = measureFrame(context, frame, width, height, bytes, invert, !mayReject);
    const int32_t darkness = figures.darkness;
    const int32_t contrast = figures.contrast;
    const int32_t highBlocks = figures.highBlocks;

    if (mayReject && contrast < backgroundContrast) {
        return 0;
    }

    const int32_t change = figures.changeTaken ? figures.change : measureChange(context, width, height);

    if (withoutBackground == 0 && context.detectArmed == 0 &&
        (contrast < backgroundContrast || change > backgroundContrast + CLEAR_CHANGE_MARGIN) &&
        darkness <= BACKGROUND_DARKNESS) {
        context.detectArmed = 1;
        takeBackground(context, bytes);
        context.detectHits = 0;
        context.detectLastContrast = 0;
        return 0;
    }

    const bool positive = (context.detectArmed == 1 || withoutBackground != 0) &&
                          fingerPresent(contrast, change, darkness, highBlocks, presenceContrast, backgroundContrast,
                                        withoutBackground, frame, context.workFrameCopy.get()) != 0;
    if (positive) {
        ++context.detectHits;
        if (context.detectHits == requiredHits) {
            context.detectArmed = 0;
            takeBackground(context, bytes);
            // The earlier positive frame showed more ridges: the exposure
            // stored behind this one is handed out instead.
            if (context.detectHits > 1 && context.detectLastBlocks > highBlocks) {
                std::memmove(frame, frame + bytes, bytes);
            }
            context.detectLastContrast = 0;
            context.detectHits = 0;
            return 1;
        }
        context.detectLastBlocks = highBlocks;
        context.detectLastContrast = contrast;
        if (highBlocks < DETECT_COVERED_BLOCKS) {
            return 0;
        }
        context.detectArmed = 0;
        takeBackground(context, bytes);
        context.detectLastBlocks = 0;
        context.detectHits = 0;
        return 1;
    }

    if (context.detectArmed == 1 && context.detectHits > 0 && context.detectLastBlocks > DETECT_CHANGED_BLOCKS) {
        context.detectArmed = 0;
        takeBackground(context, bytes);
        context.detectHits = 0;
        context.detectLastBlocks = 0;
        context.detectLastContrast = 0;
        return 1;
    }
    return 0;
}

}  // namespace ravkacap
