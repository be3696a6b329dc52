// Point and row-neighbour operations that rewrite an 8-bit greyscale raster
// (width x height bytes, row-major) in place. None allocates or keeps state.
#pragma once

#include <cstdint>

namespace ravkacap {

// Keeps 255 / (256 / levels) + 1 levels: every pixel v becomes v / (256 / levels),
// the divisor truncated once. A count outside 1..255 changes nothing.
void reduceLevels(uint8_t* image, int32_t width, int32_t height, int32_t levels);

// Every pixel v becomes 255 - v.
void invertImage(uint8_t* image, int32_t width, int32_t height);

// Every pixel but those of the last row and column becomes the rounded mean
// of its 2 x 2 block (itself, right, below, below-right), halves going up,
// read from the unfiltered image; with a table, the mean is looked up in its
// 256 entries. A null table means none.
void smooth2x2(uint8_t* image, int32_t width, int32_t height, const uint8_t* levelTable);

// Treats the pixels with x + y even as samples and fills every other pixel
// that has a left and a right neighbour in its row with their truncated mean.
void interpolateLattice(uint8_t* image, int32_t width, int32_t height);

// Every pixel at or above the truncated mean level becomes 255. An image
// without pixels is left alone (there is no mean to take).
void whitenAboveMean(uint8_t* image, int32_t width, int32_t height);

// Along each row, left to right, pulls every inner pixel back into the range
// of its left neighbour (already corrected) and right neighbour (not yet);
// between equal neighbours it tolerates 10 levels either way.
// 0 for a null image (nothing done), else 1.
int32_t suppressSpikes(uint8_t* image, int32_t width, int32_t height);

}  // namespace ravkacap
