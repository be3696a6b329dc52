// The finger-presence detector: decides, one frame per call, whether the
// frame just read is to be handed out.
#pragma once

#include <cstdint>

#include "device/context.h"

namespace ravkacap {

// Binarisation offset: threshold at mean - 12.
inline constexpr uint32_t DETECT_BINARIZE_OFFSET = static_cast<uint32_t>(-12);
// Positive frames with at least this many high blocks cover the sensor.
inline constexpr int32_t DETECT_COVERED_BLOCKS = 80;
// A counted finger with more high blocks than this that then changes is handed out.
inline constexpr int32_t DETECT_CHANGED_BLOCKS = 39;

// Darkness levels (255 minus the binarisation threshold).
inline constexpr int32_t DARK_FRAME = 180;           // darkness above: mean <= 86
inline constexpr int32_t BRIGHT_FRAME = 80;          // darkness below: mean >= 188
inline constexpr int32_t BACKGROUND_DARKNESS = 135;  // at most: mean >= 132

// Margins on the base levels presenceContrast and backgroundContrast. A
// change this far above the background level means the frame clearly
// differs from the background.
inline constexpr int32_t CLEAR_CHANGE_MARGIN = 2500;
// A dark frame passes with this much less contrast and change.
inline constexpr int32_t DARK_FRAME_SLACK = 1200;
// A bright frame needs this much more contrast and change.
inline constexpr int32_t BRIGHT_FRAME_MARGIN = 800;

// The decision rule on one frame's measures. Answers 0 also when frame or
// workFrameCopy is null.
int32_t fingerPresent(int32_t contrast, int32_t change, int32_t darkness, int32_t highBlocks, int32_t presenceContrast,
                      int32_t backgroundContrast, int32_t withoutBackground, const uint8_t* frame,
                      const uint8_t* workFrameCopy);

// One detector step on a raw buffer holding two width x height images. Answers
// 1 to hand out the buffer's first image (which it may have replaced by the
// second), 0 otherwise. Allocates nothing: all buffers are the context's.
// The second image is whatever the core left behind the first; it is never
// measured, only moved over the first as it is, and the buffer must hold
// 2 x width x height bytes for it. A null frame or a width or height below 1
// answers 0 and changes nothing.
int32_t detectFinger(SensorContext& context, uint8_t* frame, int32_t width, int32_t height, int32_t presenceContrast,
                     int32_t backgroundContrast, int32_t invert, int32_t requiredHits, int32_t withoutBackground);

}  // namespace ravkacap
