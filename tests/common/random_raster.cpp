/*
 * Seeds a fresh mt19937 on each call, so no state carries over from one raster to the next.
 */
#include "common/random_raster.h"

#include <cstddef>
#include <random>

namespace ravkacap {

std::vector<uint8_t> randomRaster(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 generator(seed);
    // Draws int because the standard does not allow uint8_t as this distribution's result type.
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<uint8_t> raster(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (uint8_t& pixel : raster) {
        pixel = static_cast<uint8_t>(level(generator));
    }
    return raster;
}

}  // namespace ravkacap
