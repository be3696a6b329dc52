// Box means that overwrite an 8-bit greyscale raster in place. Every pixel
// becomes the truncated mean of the in-image pixels of the square window
// centred on it (clipped at the edges, nothing mirrored). Running column sums
// and a running row sum make the cost per pixel independent of the radius.
#pragma once

#include <cstdint>

namespace ravkacap {

// Widest raster mean3x3 takes: its working storage is fixed-size.
inline constexpr int32_t MEAN3X3_MAX_WIDTH = 1024;

// Window of 2 * radius + 1 pixels on a side. Working storage, from the heap
// and released before returning: min(2 * radius + 1, height) saved rows, the
// column sums with min(radius, width) zeros either side, and per column a
// row sum, a window column count and the reciprocals it divides by.
// Caller keeps 255 x (largest window pixel count) below 2^31.
// Leaves the image unchanged when the working storage cannot be allocated,
// and for a negative radius or an empty image. Heights above 1024 work.
void boxMean(uint8_t* image, int32_t width, int32_t height, int32_t radius);

// The 3 x 3 case without heap use. Interior pixels of rows that have both
// neighbour rows use (sum * 113 + 512) >> 10 instead of sum / 9, which runs
// low for bright sums (nine 255s give 253); every other pixel, column 1
// included, divides exactly with truncation.
// Meant for widths 3 to MEAN3X3_MAX_WIDTH; width 2 still gives the exact
// clipped mean. Wider than the storage, narrower than 2, or an empty image
// is left unchanged. Any height of 1 or more works.
void mean3x3(uint8_t* image, int32_t width, int32_t height);

}  // namespace ravkacap
