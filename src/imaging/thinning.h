// Thinning of dark strokes (exactly 0) on a white ground (exactly 255) toward
// lines one pixel wide, driven by a fixed table of deletable neighbourhoods.
#pragma once

#include <cstdint>

namespace ravkacap {

// Entry i is 1 when a dark pixel whose white neighbours form the index i may
// be deleted. Index bits, each set when that neighbour is exactly 255:
//   1 (x-1, y+1)   2 (x, y+1)   4 (x+1, y+1)
//   8 (x-1, y)                 16 (x+1, y)
//  32 (x-1, y-1)  64 (x, y-1) 128 (x+1, y-1)
// where row y + 1 follows row y in memory. 108 entries are 1.
extern const int32_t THINNING_DELETION_TABLE[256];

// Thins the dark set in place. Each iteration makes a row pass (candidates
// have a white left or right neighbour) then a column pass (a white pixel
// above or below); a deletion is seen at once by later tests and skips the
// next pixel of its row or column. Iterates until nothing is deleted. The
// outermost rows and columns are read, never changed; grey pixels are never
// changed and count as not white. Works on bit planes of about half a byte
// per pixel; when that memory cannot be had it thins pixel by pixel
// (thinDarkByPixel), to the same result. Returns 1.
int32_t thinDark(uint8_t* image, int32_t width, int32_t height);

// The same thinning pixel by pixel, each pass testing every pixel of every
// row (or column) against the raster as it is: the plain version, which
// thinDark must match byte for byte. Returns the iterations made, the last
// of which deletes nothing (1 for rasters below 3 pixels across).
int32_t thinDarkByPixel(uint8_t* image, int32_t width, int32_t height);

}  // namespace ravkacap
