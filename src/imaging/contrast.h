// Adaptive contrast enhancement of an 8-bit greyscale raster such as a
// fingerprint capture: dark structure (ridges) and light ground are spread
// over the full range of levels, and areas without structure are pushed
// toward white.
//
// The image is first classified by its histogram. With little spread it is
// only flattened into a narrow band of levels (dark or faint images). An image
// with spread is analysed in 32 x 32 windows on a 4-pixel grid: each block
// gets a local white level and is marked plain (structureless and bright) or
// not; the plain mask is cleaned with binary morphology, both maps are
// enlarged and smoothed with box means, and every pixel is mapped between the
// global dark level and its local white level.
#pragma once

#include <cstdint>

namespace ravkacap {

// The sizes enhanceContrast is made for.
inline constexpr int32_t ENHANCE_MIN_WIDTH = 9;
inline constexpr int32_t ENHANCE_MAX_WIDTH = 4096;
inline constexpr int32_t ENHANCE_MIN_HEIGHT = 1;
inline constexpr int32_t ENHANCE_MAX_HEIGHT = 1024;

// Rewrites the image in place. Height ENHANCE_MIN_HEIGHT to
// ENHANCE_MAX_HEIGHT (1 to 1024), width ENHANCE_MIN_WIDTH to
// ENHANCE_MAX_WIDTH (9 to 4096).
//
// Working storage (only for an image with spread), in four allocations:
// 544 bytes of histograms per block column and two block maps of
// ((width + 3) / 4) x ((height + 3) / 4) bytes for the block analysis; then,
// unless the image is flattened after it, nine bit rasters of the block
// grid for the mask clean-up and a few rows of 32-bit sums (about 20 bytes
// per pixel column) for the smoothed maps, which are never made full-size.
// It is obtained before the image is written, so when any of it cannot be had
// the image is left exactly as it was (not half done, and not flattened in
// its place, which would hide the failure as a plausible result); all of it
// is released on every path.
// An empty image (width or height below 1) or a null pointer is left alone.
void enhanceContrast(uint8_t* image, int32_t width, int32_t height);

// Analyses the pixels x0 <= x < min(x1, width), y0 <= y < min(y1, height);
// starts below 0 count as 0, so the window never reaches outside the image.
// Writes 255 to *plainMark for a plain block (body level at most 39 above the
// dark level and above 80), else 0, and returns the block's white level
// (40 to 255). Allocates nothing.
int32_t blockLevels(const uint8_t* image, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    uint8_t* plainMark);

// Maps every pixel v in place: inLow and below to outLow, inHigh and above to
// outHigh, and linearly (truncating toward zero) in between; with
// inHigh <= inLow every pixel becomes outLow or outHigh and nothing is
// divided. outHigh is first clamped to at most 255 and outLow to at least 0.
// A result that is still no level (from an outLow above 255 or an outHigh
// below 0) is stored as 0 or 255 rather than wrapped: an outLow of 300 gives
// 255, not 44.
void stretchLevels(uint8_t* image, int32_t width, int32_t height, int32_t inLow, int32_t inHigh, int32_t outLow,
                   int32_t outHigh);

}  // namespace ravkacap
