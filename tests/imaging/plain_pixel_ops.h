// The pixel operations as the library first had them, one pixel at a time:
// the reference that the vectorised ones must match byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/raster.h"

namespace ravkacap::plain {

inline void reduceLevels(uint8_t* image, int32_t width, int32_t height, int32_t levels)
{
    if (levels < 1 || levels > 255) {
        return;
    }
    const int32_t divisor = 256 / levels;
    const std::size_t count = pixelCount(width, height);
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>(image[i] / divisor);
    }
}

inline void invertImage(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return;
    }
    const std::size_t count = pixelCount(width, height);
    for (std::size_t i = 0; i < count; ++i) {
        image[i] = static_cast<uint8_t>(WHITE - image[i]);
    }
}

inline void smooth2x2(uint8_t* image, int32_t width, int32_t height, const uint8_t* levelTable)
{
    // Raster order reads only pixels to the right and below, which are still
    // unfiltered, so no copy is needed.
    const std::size_t stride = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int32_t y = 0; y + 1 < height; ++y) {
        uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        const uint8_t* below = row + stride;
        for (int32_t x = 0; x + 1 < width; ++x) {
            const int32_t sum = row[x] + row[x + 1] + below[x] + below[x + 1];
            const int32_t mean = (sum + 2) / 4;
            row[x] = levelTable != nullptr ? levelTable[mean] : static_cast<uint8_t>(mean);
        }
    }
}

inline void interpolateLattice(uint8_t* image, int32_t width, int32_t height)
{
    // Gaps sit at odd x + y, so their neighbours are always samples and the
    // order of visiting does not matter; odd rows first all the same.
    const std::size_t stride = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int32_t firstRow = 1; firstRow >= 0; --firstRow) {
        for (int32_t y = firstRow; y < height; y += 2) {
            uint8_t* row = image + static_cast<std::size_t>(y) * stride;
            const int32_t firstColumn = (y % 2 == 1) ? 2 : 1;
            for (int32_t x = firstColumn; x + 1 < width; x += 2) {
                row[x] = static_cast<uint8_t>((row[x - 1] + row[x + 1]) / 2);
            }
        }
    }
}

inline void whitenAboveMean(uint8_t* image, int32_t width, int32_t height)
{
    const std::size_t count = pixelCount(width, height);
    if (count == 0) {
        return;
    }
    uint64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += image[i];
    }
    const uint64_t mean = sum / count;
    for (std::size_t i = 0; i < count; ++i) {
        if (image[i] >= mean) {
            image[i] = 255;
        }
    }
}

inline int32_t suppressSpikes(uint8_t* image, int32_t width, int32_t height)
{
    if (image == nullptr) {
        return 0;
    }
    const std::size_t stride = width > 0 ? static_cast<std::size_t>(width) : 0;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image + static_cast<std::size_t>(y) * stride;
        for (int32_t x = 0; x + 2 < width; ++x) {
            const int32_t a = row[x];
            const int32_t m = row[x + 1];
            const int32_t c = row[x + 2];
            int32_t corrected = m;
            if (a < c) {
                if (m < a) {
                    corrected = a;
                } else if (m > c) {
                    corrected = c;
                }
            } else if (a > c) {
                if (m > a) {
                    corrected = a;
                } else if (m < c) {
                    corrected = c;
                }
            } else if (m - a > 10 || m - a < -10) {
                corrected = a;
            }
            row[x + 1] = static_cast<uint8_t>(corrected);
        }
    }
    return 1;
}

}  // namespace ravkacap::plain
