/*
 * Builds and checks firmware images. The builder writes the header, copies the payload behind it
 * and stores the payload's CRC. The checker tests magic, length and CRC in that order before it
 * reports the version, which the CRC does not cover.
 */
#include "firmware_image.h"

#include <cstring>

#include "mvsim.h"

namespace mvsim {

namespace {

uint32_t readLe32(const unsigned char* bytes)
{
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void writeLe32(unsigned char* bytes, uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

}  // namespace

uint32_t crc32(const unsigned char* data, std::size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

long long firmwareImageVersion(const unsigned char* data, int length)
{
    if (data == nullptr || length < MVSIM_FIRMWARE_HEADER_BYTES || std::memcmp(data, MVSIM_FIRMWARE_MAGIC, 4) != 0) {
        return -1;
    }
    const uint32_t payloadLength = readLe32(data + 8);
    // Must precede the CRC, which would otherwise read past the buffer on an oversized header
    // length.
    if (payloadLength != static_cast<uint32_t>(length - MVSIM_FIRMWARE_HEADER_BYTES)) {
        return -1;
    }
    if (crc32(data + MVSIM_FIRMWARE_HEADER_BYTES, payloadLength) != readLe32(data + 12)) {
        return -1;
    }
    // The wider return type keeps version 0xFFFFFFFF (4294967295) distinct from -1.
    return readLe32(data + 4);
}

}  // namespace mvsim

extern "C" MVFPI_API int mvsimMakeFirmware(const unsigned char* payload, int length, uint32_t version,
                                           unsigned char* out, int capacity)
{
    // Subtracting from capacity avoids overflow in length + 16 for a huge length.
    if (length < 0 || (payload == nullptr && length > 0) || out == nullptr ||
        capacity - MVSIM_FIRMWARE_HEADER_BYTES < length) {
        return -1;
    }
    std::memcpy(out, MVSIM_FIRMWARE_MAGIC, 4);
    mvsim::writeLe32(out + 4, version);
    mvsim::writeLe32(out + 8, static_cast<uint32_t>(length));
    if (length > 0) {
        std::memcpy(out + MVSIM_FIRMWARE_HEADER_BYTES, payload, static_cast<std::size_t>(length));
    }
    // With no payload this stores 0.
    mvsim::writeLe32(out + 12, mvsim::crc32(out + MVSIM_FIRMWARE_HEADER_BYTES, static_cast<std::size_t>(length)));
    return length + MVSIM_FIRMWARE_HEADER_BYTES;
}
