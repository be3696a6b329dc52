// Fast forms of the frame measures for the detector. Each kernel does in one
// pass what the plain routines of frame_measures.h do in several, and gives
// the same bytes and the same figures; the plain routines stay the reference.
// Each comes in several vector widths, one for each path of the frame
// measures' dispatch (common/cpu_dispatch.h), which the tests force in turn.
//
// The block figures come from counts: on a 0/255 raster the variance that
// blockContrast finds for a 16 x 16 block depends only on how many of its
// pixels are 255, so a table of the 257 possible variances replaces the two
// passes over every block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "capture/frame_measures.h"

namespace ravkacap {

inline constexpr int32_t MEASURE_BLOCK_PIXELS = MEASURE_BLOCK_SIDE * MEASURE_BLOCK_SIDE;

// blockContrast's variance of one block holding `whites` pixels of 255 and
// the rest 0, by its own integer steps.
constexpr int32_t binaryBlockVarianceOf(int32_t whites)
{
    const int32_t total = 255 * whites;
    const int32_t blockMean = (total + 256) >> 8;
    const int32_t white = 255 - blockMean;
    const int32_t squares = whites * white * white + (MEASURE_BLOCK_PIXELS - whites) * blockMean * blockMean;
    return (squares + 256) >> 8;
}

inline constexpr std::array<int32_t, MEASURE_BLOCK_PIXELS + 1> BINARY_BLOCK_VARIANCE = [] {
    std::array<int32_t, MEASURE_BLOCK_PIXELS + 1> table{};
    for (int32_t whites = 0; whites <= MEASURE_BLOCK_PIXELS; ++whites) {
        table[static_cast<std::size_t>(whites)] = binaryBlockVarianceOf(whites);
    }
    return table;
}();

// Copies count bytes of frame into copy, each complemented when invert is
// set, and returns the sum of the copied bytes as binarizeByMean adds them
// (unsigned 32-bit, wrapping). copy may be frame itself.
uint32_t copyFrameSummed(const uint8_t* frame, uint8_t* copy, std::size_t count, bool invert);

// One pass of the detector's measures: binary := 255 where source is above
// threshold (unsigned comparison), else 0, as binarizeByMean does for that
// threshold, measured as blockContrast(binary, width, height, 0, contrast,
// highBlocks) would; and, when background and mask are both given, mask :=
// 255 where binary equals background, else 0, measured likewise into change
// and changeBlocks. Returns 1 when every figure asked for was written; 0,
// with no figure written, when a figure's output is null or no whole block
// fits (the bytes are still written). source may be binary, and background
// may be binary or mask; otherwise the buffers must not overlap. Width and
// height must be at least 1; otherwise nothing is done and 0 returned.
int32_t binarizeMatchMeasured(const uint8_t* source, uint8_t* binary, int32_t width, int32_t height, uint32_t threshold,
                              const uint8_t* background, uint8_t* mask, int32_t* contrast, int32_t* highBlocks,
                              int32_t* change, int32_t* changeBlocks);

// binarizeMatchMeasured in place without a mask: turns each pixel into 255
// when above threshold and 0 otherwise, measured as blockContrast(raster,
// width, height, 0, contrast, highBlocks) would, with the same result and
// the same outputs left unwritten.
int32_t binarizeMeasured(uint8_t* raster, int32_t width, int32_t height, uint32_t threshold, int32_t* contrast,
                         int32_t* highBlocks);

// mask := 255 where first equals second, else 0, over width x height bytes,
// measured as blockContrast(mask, width, height, 0, contrast, highBlocks)
// would. Width and height must be at least 1; otherwise nothing is done and
// 0 returned.
int32_t matchMeasured(const uint8_t* first, const uint8_t* second, uint8_t* mask, int32_t width, int32_t height,
                      int32_t* contrast, int32_t* highBlocks);

}  // namespace ravkacap
