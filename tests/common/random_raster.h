// Reproducible random rasters for property tests of the imaging routines.
#pragma once

#include <cstdint>
#include <vector>

namespace ravkacap {

// width x height bytes of uniformly random levels, the same for the same seed.
std::vector<uint8_t> randomRaster(int32_t width, int32_t height, uint32_t seed);

}  // namespace ravkacap
