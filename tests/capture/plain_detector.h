// The detector step written as separate passes of the plain frame measures,
// one statement per step: the reference that detectFinger must match in its
// answer, its state and every byte of the five frame buffers. Also used by
// the detector's fuzz target and benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "capture/detector.h"
#include "capture/frame_measures.h"
#include "device/context.h"

namespace ravkacap::testing {

// Where a plain step answered, so that a test can show its frames took every way.
enum class PlainExit {
    NullFrame,
    EarlyRejection,
    Refresh,
    Detected,
    // Also an image on the required hit, but the bytes handed out are those that lay at frame +
    // bytes.
    DetectedSecondImage,
    Covered,
    Counted,
    Changed,
    NotPositive,
    COUNT
};

// Returns 1 when frame holds an image to hand out, else 0. detectArmed carries the cycle from call
// to call: a refresh sets it, each answer of 1 clears it, and with withoutBackground at 0 no frame
// counts as a hit until the next refresh.
inline int32_t plainDetectFinger(SensorContext& context, uint8_t* frame, int32_t width, int32_t height,
                                 int32_t presenceContrast, int32_t backgroundContrast, int32_t invert,
                                 int32_t requiredHits, int32_t withoutBackground, PlainExit* exit = nullptr)
{
    PlainExit unused = PlainExit::NullFrame;
    PlainExit& where = exit != nullptr ? *exit : unused;
    where = PlainExit::NullFrame;
    if (frame == nullptr) {
        return 0;
    }
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    uint8_t* work = context.workFrame.get();
    uint8_t* background = context.backgroundFrame.get();
    uint8_t* mask = context.matchMask.get();

    std::memcpy(work, frame, bytes);
    if (invert != 0) {
        invertFrame(work, width, height);
    }
    // Saved before the binarizing, since fingerPresent below is given this copy beside the
    // untouched frame.
    std::memcpy(context.workFrameCopy.get(), work, bytes);
    int32_t darkness = 0;
    binarizeByMean(work, static_cast<uint32_t>(width), static_cast<uint32_t>(height), DETECT_BINARIZE_OFFSET,
                   &darkness);
    int32_t contrast = 0;
    int32_t highBlocks = 0;
    blockContrast(work, width, height, 0, &contrast, &highBlocks);

    // Leaves matchMask as the previous call left it, which the buffer comparison relies on. Once a
    // hit is counted the step must go on, because a weak frame can still end in the Changed
    // answer.
    if (context.detectArmed == 1 && contrast < backgroundContrast && context.detectHits <= 0) {
        where = PlainExit::EarlyRejection;
        return 0;
    }

    // Equal pixels become 255, so a frame that binarizes exactly like the background gives a
    // uniform mask.
    for (std::size_t i = 0; i < bytes; ++i) {
        mask[i] = work[i] == background[i] ? 255 : 0;
    }
    int32_t change = 0;
    int32_t maskBlocks = 0;
    blockContrast(mask, width, height, 0, &change, &maskBlocks);

    // While unarmed, a weak frame or one far from the old background becomes the new background,
    // unless darkness exceeds 135. With backgroundContrast 1000, a change of 3501 is enough and
    // 3500 is not. detectLastBlocks keeps its old value, which is read only after a new hit has
    // overwritten it.
    if (withoutBackground == 0 && context.detectArmed == 0 &&
        (contrast < backgroundContrast || change > backgroundContrast + 2500) && darkness <= 135) {
        context.detectArmed = 1;
        std::memcpy(background, work, bytes);
        context.detectHits = 0;
        context.detectLastContrast = 0;
        where = PlainExit::Refresh;
        return 0;
    }

    const bool positive = (context.detectArmed == 1 || withoutBackground != 0) &&
                          fingerPresent(contrast, change, darkness, highBlocks, presenceContrast, backgroundContrast,
                                        withoutBackground, frame, context.workFrameCopy.get()) == 1;
    if (positive) {
        context.detectHits += 1;
        // The count is at least 1 here when it started from 0, so a requiredHits of 0 never
        // matches and only the other two answers can give an image.
        if (context.detectHits == requiredHits) {
            context.detectArmed = 0;
            std::memcpy(background, work, bytes);
            where = PlainExit::Detected;
            // If the previous hit had more high blocks than this one, say 60 against 50, the
            // second image in the buffer replaces the first. With requiredHits above 1, frame must
            // therefore hold twice width times height bytes.
            if (context.detectHits > 1 && context.detectLastBlocks > highBlocks) {
                std::memmove(frame, frame + bytes, bytes);
                where = PlainExit::DetectedSecondImage;
            }
            context.detectLastContrast = 0;
            context.detectHits = 0;
            return 1;
        }
        context.detectLastBlocks = highBlocks;
        context.detectLastContrast = contrast;
        // From 80 high blocks on, one hit is enough, whatever requiredHits still asks for.
        if (highBlocks <= 79) {
            where = PlainExit::Counted;
            return 0;
        }
        context.detectArmed = 0;
        std::memcpy(background, work, bytes);
        context.detectLastBlocks = 0;
        context.detectHits = 0;
        where = PlainExit::Covered;
        return 1;
    }

    // The finger test failed after a counted hit. If that hit had 40 to 79 high blocks, the
    // current frame is still handed out; with 39 or fewer the hit stays counted, so hits need not
    // come from consecutive frames.
    if (context.detectArmed == 1 && context.detectHits > 0 && context.detectLastBlocks > 39) {
        context.detectArmed = 0;
        std::memcpy(background, work, bytes);
        context.detectHits = 0;
        context.detectLastBlocks = 0;
        context.detectLastContrast = 0;
        where = PlainExit::Changed;
        return 1;
    }
    where = PlainExit::NotPositive;
    return 0;
}

// Empty when the two contexts hold the same detector state and the same
// bytes in all five frame buffers; otherwise names the first differences.
inline std::string detectorDifference(const SensorContext& fast, const SensorContext& plain)
{
    std::string text;
    const struct {
        const char* name;
        int32_t fast, plain;
    } fields[] = {
        {"detectArmed", fast.detectArmed, plain.detectArmed},
        {"detectHits", fast.detectHits, plain.detectHits},
        {"detectLastBlocks", fast.detectLastBlocks, plain.detectLastBlocks},
        {"detectLastContrast", fast.detectLastContrast, plain.detectLastContrast},
    };
    for (const auto& field : fields) {
        if (field.fast != field.plain) {
            text += std::string(field.name) + " " + std::to_string(field.fast) + " vs " + std::to_string(field.plain) +
                    "; ";
        }
    }
    const struct {
        const char* name;
        const FrameBuffer& fast;
        const FrameBuffer& plain;
    } buffers[] = {
        {"rawFrame", fast.rawFrame, plain.rawFrame},
        {"workFrame", fast.workFrame, plain.workFrame},
        {"workFrameCopy", fast.workFrameCopy, plain.workFrameCopy},
        {"backgroundFrame", fast.backgroundFrame, plain.backgroundFrame},
        {"matchMask", fast.matchMask, plain.matchMask},
    };
    for (const auto& buffer : buffers) {
        // Compares the whole buffer, not just width times height, so a stray write behind the
        // frame shows up too.
        if (std::memcmp(buffer.fast.get(), buffer.plain.get(), static_cast<std::size_t>(FRAME_BUFFER_BYTES)) == 0) {
            continue;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(FRAME_BUFFER_BYTES); ++i) {
            if (buffer.fast[i] != buffer.plain[i]) {
                text += std::string(buffer.name) + " byte " + std::to_string(i) + ": " +
                        std::to_string(buffer.fast[i]) + " vs " + std::to_string(buffer.plain[i]) + "; ";
                // One byte for each buffer keeps the message short.
                break;
            }
        }
    }
    return text;
}

}  // namespace ravkacap::testing
