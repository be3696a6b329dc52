// The simulator's firmware image format.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mvsim {

uint32_t crc32(const unsigned char* data, std::size_t length);

// The version of a well-formed image, or -1: wrong magic, a length that
// disagrees with the header, or a CRC that does not match.
long long firmwareImageVersion(const unsigned char* data, int length);

}  // namespace mvsim
