/*
 * Works on 8-bit rasters whose rows follow one another without padding. Two routines rewrite the
 * raster in place; the third only reads it and grades how strongly its blocks vary. They share no
 * state, and each checks its pointers before touching a pixel.
 */
#include "capture/frame_measures.h"

#include <cstddef>

namespace ravkacap {

void invertFrame(uint8_t* raster, int32_t width, int32_t height)
{
    if (raster == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // Widened before multiplying, since the product of two int32_t sides can overflow 32 bits.
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        raster[i] = static_cast<uint8_t>(255 - raster[i]);
    }
}

void binarizeByMean(uint8_t* raster, uint32_t width, uint32_t height, uint32_t offset, int32_t* darkness)
{
    if (raster == nullptr || darkness == nullptr || width == 0 || height == 0) {
        return;
    }
    const uint32_t count = width * height;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        sum += raster[i];
    }
    // Wraps for a mean below -offset: then no pixel exceeds it.
    const uint32_t threshold = sum / count + offset;
    *darkness = static_cast<int32_t>(255u - threshold);
    // With a mean of 100 and an offset of 2^32 - 5 the threshold wraps to 95: pixel 95 becomes 0,
    // 96 becomes 255, and darkness is 160.
    for (uint32_t i = 0; i < count; ++i) {
        raster[i] = raster[i] > threshold ? 255 : 0;
    }
}

int32_t blockContrast(const uint8_t* raster, int32_t width, int32_t height, int32_t margin, int32_t* contrast,
                      int32_t* highBlocks)
{
    if (raster == nullptr || contrast == nullptr || highBlocks == nullptr) {
        return 0;
    }
    const int32_t blockRows = (height - 2 * margin) / MEASURE_BLOCK_SIDE;
    const int32_t blockColumns = (width - 2 * margin) / MEASURE_BLOCK_SIDE;
    // Also keeps the final division from dividing by zero. For width 100 and margin 12, 76 / 16
    // gives 4 columns, and the 12 pixels left over go unread.
    if (blockRows <= 0 || blockColumns <= 0) {
        return 0;
    }

    int32_t varianceSum = 0;
    int32_t high = 0;
    for (int32_t r = 0; r < blockRows; ++r) {
        for (int32_t c = 0; c < blockColumns; ++c) {
            const uint8_t* block = raster + static_cast<int64_t>(margin + MEASURE_BLOCK_SIDE * r) * width + margin +
                                   MEASURE_BLOCK_SIDE * c;
            int32_t total = 0;
            for (int32_t j = 0; j < MEASURE_BLOCK_SIDE; ++j) {
                for (int32_t i = 0; i < MEASURE_BLOCK_SIDE; ++i) {
                    total += block[j * width + i];
                }
            }
            // floor(total / 256) + 1, not a rounded mean.
            const int32_t blockMean = (total + 256) >> 8;
            int32_t squares = 0;
            for (int32_t j = 0; j < MEASURE_BLOCK_SIDE; ++j) {
                for (int32_t i = 0; i < MEASURE_BLOCK_SIDE; ++i) {
                    const int32_t d = block[j * width + i] - blockMean;
                    squares += d * d;
                }
            }
            // A flat block does not give 0: its mean comes out one too high, so squares is 256 and
            // the variance 2. Half 0 and half 255 gives mean 128 and variance 16257, which counts
            // as high.
            const int32_t variance = (squares + 256) >> 8;
            varianceSum += variance;
            if (variance > HIGH_BLOCK_VARIANCE) {
                ++high;
            }
        }
    }
    const int32_t blocks = blockRows * blockColumns;
    *contrast = (varianceSum + blocks / 2) / blocks;
    *highBlocks = high;
    return 1;
}

}  // namespace ravkacap
