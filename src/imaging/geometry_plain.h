// The resizes pixel by pixel, straight from their definitions in
// geometry.h: the library's path for sizes its fast kernels do not take,
// and the version the tests hold those kernels to, byte for byte.
#pragma once

#include <cstdint>

namespace ravkacap::plain {

// As ravkacap::resizeNearest.
int32_t resizeNearest(const uint8_t* source, uint8_t* target, int64_t sourceWidth, int64_t sourceHeight,
                      int64_t targetWidth, int64_t targetHeight);

// As ravkacap::resampleBilinear.
int32_t resampleBilinear(const uint8_t* source, uint8_t* target, int32_t sourceWidth, int32_t sourceHeight,
                         int32_t targetWidth, int32_t targetHeight);

}  // namespace ravkacap::plain
