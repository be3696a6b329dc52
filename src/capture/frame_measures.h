// The measures the finger detector takes of each frame.
#pragma once

#include <cstdint>

namespace ravkacap {

inline constexpr int32_t MEASURE_BLOCK_SIDE = 16;
// A block whose variance exceeds this counts as high-contrast.
inline constexpr int32_t HIGH_BLOCK_VARIANCE = 10000;

// Replaces every pixel v by 255 - v. Null or empty rasters are left alone.
void invertFrame(uint8_t* raster, int32_t width, int32_t height);

// The most pixels binarizeByMean takes: it sums them in 32 bits unsigned,
// and 255 for each of them must fit.
inline constexpr uint32_t BINARIZE_MEAN_MAX_PIXELS = UINT32_MAX / 255;

// Binarises in place at threshold = mean + offset (unsigned, wrapping): a
// pixel above the threshold becomes 255, others 0. Writes 255 - threshold to
// darkness. Nothing happens for a null raster or darkness, and an empty
// raster (width or height 0) is left alone with darkness unwritten.
void binarizeByMean(uint8_t* raster, uint32_t width, uint32_t height, uint32_t offset, int32_t* darkness);

// Splits the area inside the margin into whole 16 x 16 blocks and reports the
// rounded mean block variance (contrast) and the number of blocks with a
// variance above HIGH_BLOCK_VARIANCE. Returns 1, or 0 for a null pointer
// (nothing written). When no whole block fits inside the margin, it writes
// nothing and returns 0.
int32_t blockContrast(const uint8_t* raster, int32_t width, int32_t height, int32_t margin, int32_t* contrast,
                      int32_t* highBlocks);

}  // namespace ravkacap
