// Thinning written pixel by pixel, straight from its definition: each pass
// walks every pixel of every row (or column) and tests it against the
// current contents. The reference the library's bit-parallel passes must
// match byte for byte.
#pragma once

#include <cstdint>

#include "imaging/raster.h"
#include "imaging/thinning.h"

namespace ravkacap::plain {

inline int32_t whiteBit(const uint8_t* image, int32_t p, int32_t weight)
{
    return image[p] == WHITE ? weight : 0;
}

inline int32_t neighbourIndex(const uint8_t* image, int32_t p, int32_t width)
{
    const int32_t next = p + width;
    const int32_t previous = p - width;
    return whiteBit(image, next - 1, 1) | whiteBit(image, next, 2) | whiteBit(image, next + 1, 4) |
           whiteBit(image, p - 1, 8) | whiteBit(image, p + 1, 16) | whiteBit(image, previous - 1, 32) |
           whiteBit(image, previous, 64) | whiteBit(image, previous + 1, 128);
}

inline bool deleteIfThin(uint8_t* image, int32_t p, int32_t width)
{
    if (THINNING_DELETION_TABLE[neighbourIndex(image, p, width)] == 0) {
        return false;
    }
    image[p] = WHITE;
    return true;
}

inline bool rowPass(uint8_t* image, int32_t width, int32_t height)
{
    bool deleted = false;
    for (int32_t y = 1; y < height - 1; ++y) {
        int32_t x = 1;
        while (x < width - 1) {
            const int32_t p = y * width + x;
            const bool candidate = image[p] == DARK && (image[p - 1] == WHITE || image[p + 1] == WHITE);
            if (candidate && deleteIfThin(image, p, width)) {
                deleted = true;
                x += 2;
            } else {
                x += 1;
            }
        }
    }
    return deleted;
}

inline bool columnPass(uint8_t* image, int32_t width, int32_t height)
{
    bool deleted = false;
    for (int32_t x = 1; x < width - 1; ++x) {
        int32_t y = 1;
        while (y < height - 1) {
            const int32_t p = y * width + x;
            const bool candidate = image[p] == DARK && (image[p + width] == WHITE || image[p - width] == WHITE);
            if (candidate && deleteIfThin(image, p, width)) {
                deleted = true;
                y += 2;
            } else {
                y += 1;
            }
        }
    }
    return deleted;
}

// Also reports the iterations made, the last of which deleted nothing.
inline int32_t thinDark(uint8_t* image, int32_t width, int32_t height, int32_t* iterations = nullptr)
{
    bool deleted = true;
    int32_t count = 0;
    while (deleted) {
        const bool rowDeleted = rowPass(image, width, height);
        const bool columnDeleted = columnPass(image, width, height);
        deleted = rowDeleted || columnDeleted;
        ++count;
    }
    if (iterations != nullptr) {
        *iterations = count;
    }
    return 1;
}

}  // namespace ravkacap::plain
