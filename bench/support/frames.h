// The frames every benchmark measures on: a resting finger from the
// simulated sensor, captured raw through the library, its 0/255
// binarisation, and larger rasters tiled from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ravkacap::bench {

inline constexpr int32_t FRAME_WIDTH = 256;
inline constexpr int32_t FRAME_HEIGHT = 360;

// The first held-finger frame of the simulator's default sensor (made once
// per program); empty when the simulator gives none.
const std::vector<uint8_t>& fingerprintFrame();

// A finger frame binarised at its mean: ridges 0, valleys 255.
std::vector<uint8_t> binarised(const std::vector<uint8_t>& frame);

// width x height tiled from the fingerprint frame, every other tile
// mirrored so that ridges run on across the seams.
std::vector<uint8_t> fingerprintRaster(int32_t width, int32_t height);

}  // namespace ravkacap::bench
