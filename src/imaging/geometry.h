// Geometric transforms of 8-bit greyscale rasters: in-place rearrangements,
// and copies from a source into a separate, caller-sized target. Pixels that
// no source pixel reaches are white (255). Sources and targets never overlap.
// Apart from the checks written below, position and size limits are the
// caller's (sizes not negative, every raster holding width x height bytes).
#pragma once

#include <cstdint>

namespace ravkacap {

// Swaps row i with row rows - 1 - i in place; rows of any byte length.
void flipVertical(uint8_t* image, int32_t rowBytes, int32_t rows);

// Reverses every row.
void mirrorHorizontal(uint8_t* image, int32_t width, int32_t height);

// Reverses the order of all width x height bytes.
void rotate180(uint8_t* image, int32_t width, int32_t height);

// Fills the target with 255, then centres the source on it axis by axis:
// a larger source gives its centred window (starting at (source - target) / 2),
// a smaller one is placed at (target - source) / 2; odd surpluses and margins
// fall to the end. With flip non-zero the band of copied rows is upside
// down; columns are never mirrored.
void fitCentred(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth,
                int32_t targetHeight, int32_t flip);

// Copies the window of windowWidth x windowHeight pixels whose left column
// is x0 and whose bottom row lies y0 rows above the source's bottom row; the
// target holds exactly the window, upright.
void copyWindowBottomUp(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t x0,
                        int32_t y0, int32_t windowWidth, int32_t windowHeight);

// Copies columns x0 .. x0 + cropWidth - 1 of rows y0 .. y0 + cropHeight - 1,
// each pixel v stored as 255 - v when invert is non-zero. 0 (nothing
// written) for a null source or target or a crop larger than the source in
// either direction; the position itself is not checked. Else 1.
int32_t cropWindow(const uint8_t* source, uint8_t* target, int32_t x0, int32_t y0, int32_t sourceWidth,
                   int32_t sourceHeight, int32_t cropWidth, int32_t cropHeight, int32_t invert);

// Nearest-neighbour resize with rows counted from the bottom. Target pixel
// (j, i) takes source (trunc(j / rx + 0.5), trunc(i / ry + 0.5)), where the
// ratios rx, ry and the quotients are single precision; coordinates past the
// source's edge give 255, so enlarging leaves the last columns and the top
// rows white. Returns 0.
int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                      int64_t targetWidth, int64_t targetHeight);

// resizeNearest to source size x multiplier / divisor (32-bit, truncating),
// reporting the new size. 1; 0 for a zero divisor, and then nothing is
// written, not even the new size.
int32_t scaleNearest(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight, int32_t divisor,
                     int32_t multiplier, int32_t* newWidth, int32_t* newHeight);

// Bilinear resampling that maps the target's corners onto the source's;
// each pixel is the weighted mean rounded to the nearest level, halves up.
// Positions and weights are 64-bit, so tall or wide rasters cannot overflow
// them; geometry_plain.h has the definition pixel by pixel. Returns 0. Writes nothing for a null source or target, an
// empty source, or a target narrower or lower than 2 pixels (its corners would coincide).
int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight);

}  // namespace ravkacap
