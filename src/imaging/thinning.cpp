#include "imaging/thinning.h"

#include "common/raster.h"

namespace ravkacap {

const int32_t THINNING_DELETION_TABLE[256] = {
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  //   0
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  //  16
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  //  32
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  //  48
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  64
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //  80
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 1,  //  96
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 112
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 128
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1,  // 144
    0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0, 1,  // 160
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 176
    1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 192
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // 208
    1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 1, 1, 1, 0, 0,  // 224
    1, 1, 0, 0, 1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0,  // 240
};

namespace {

int32_t whiteBit(const uint8_t* image, int32_t p, int32_t weight)
{
    return image[p] == WHITE ? weight : 0;
}

// The neighbour index of the pixel at offset p, which is not on the border.
int32_t neighbourIndex(const uint8_t* image, int32_t p, int32_t width)
{
    const int32_t next = p + width;
    const int32_t previous = p - width;
    return whiteBit(image, next - 1, 1) | whiteBit(image, next, 2) | whiteBit(image, next + 1, 4) |
           whiteBit(image, p - 1, 8) | whiteBit(image, p + 1, 16) | whiteBit(image, previous - 1, 32) |
           whiteBit(image, previous, 64) | whiteBit(image, previous + 1, 128);
}

bool deleteIfThin(uint8_t* image, int32_t p, int32_t width)
{
    if (THINNING_DELETION_TABLE[neighbourIndex(image, p, width)] == 0) {
        return false;
    }
    image[p] = WHITE;
    return true;
}

bool rowPass(uint8_t* image, int32_t width, int32_t height)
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

bool columnPass(uint8_t* image, int32_t width, int32_t height)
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

}  // namespace

int32_t thinDark(uint8_t* image, int32_t width, int32_t height)
{
    bool deleted = true;
    while (deleted) {
        const bool rowDeleted = rowPass(image, width, height);
        const bool columnDeleted = columnPass(image, width, height);
        deleted = rowDeleted || columnDeleted;
    }
    return 1;
}

}  // namespace ravkacap
