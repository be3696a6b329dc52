// The binary morphology as the library first had it, pixel by pixel with
// every test written out: the twin that the packed routines must match byte
// for byte, and the cost they are measured against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "common/allocation.h"
#include "imaging/mask_ops.h"
#include "imaging/morphology.h"
#include "imaging/raster.h"

namespace ravkacap::plain {

namespace detail {

inline bool isInPlace(const uint8_t* src, const uint8_t* dst)
{
    return dst == nullptr || dst == src;
}

// What a failed routine leaves: the output as a copy of the source.
inline void leaveAsCopy(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    if (!isInPlace(src, dst)) {
        std::memcpy(dst, src, pixelCount(width, height));
    }
}

// True when the element placed on (x, y) covers an in-raster pixel that is
// not dark or, unless outsideIgnored, reaches outside the raster.
inline bool coversNonDark(const uint8_t* src, const StructElement& element, int32_t width, int32_t height, int32_t x,
                          int32_t y, bool outsideIgnored)
{
    const int32_t side = element.side;
    const int32_t h = side / 2;
    for (int32_t k = 0; k < side; ++k) {
        const int32_t yy = y + k - h;
        const bool rowOutside = yy < 0 || yy >= height;
        const uint8_t* cellRow = element.cells.get() + static_cast<std::size_t>(k) * side;
        for (int32_t l = 0; l < side; ++l) {
            if (cellRow[l] == 0) {
                continue;
            }
            const int32_t xx = x + l - h;
            if (rowOutside || xx < 0 || xx >= width) {
                if (outsideIgnored) {
                    continue;
                }
                return true;
            }
            if (src[yy * width + xx] != DARK) {
                return true;
            }
        }
    }
    return false;
}

// True when the element placed on (x, y) covers an in-raster dark pixel.
inline bool coversDark(const uint8_t* src, const StructElement& element, int32_t width, int32_t height, int32_t x,
                       int32_t y)
{
    const int32_t side = element.side;
    const int32_t h = side / 2;
    for (int32_t k = 0; k < side; ++k) {
        const int32_t yy = y + k - h;
        if (yy < 0 || yy >= height) {
            continue;
        }
        const uint8_t* cellRow = element.cells.get() + static_cast<std::size_t>(k) * side;
        for (int32_t l = 0; l < side; ++l) {
            const int32_t xx = x + l - h;
            if (cellRow[l] != 0 && xx >= 0 && xx < width && src[yy * width + xx] == DARK) {
                return true;
            }
        }
    }
    return false;
}

inline void erodeInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height,
                      bool outsideIgnored)
{
    std::memcpy(out, src, pixelCount(width, height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t p = y * width + x;
            if (src[p] == DARK && coversNonDark(src, element, width, height, x, y, outsideIgnored)) {
                out[p] = WHITE;
            }
        }
    }
}

using SingleOperation = void (*)(const uint8_t*, uint8_t*, const StructElement&, int32_t, int32_t);

inline int32_t runSingle(SingleOperation operation, uint8_t* src, uint8_t* dst, int32_t code, int32_t width,
                         int32_t height, const uint8_t* data, int32_t n)
{
    const StructElement element = selectStructElement(code, data, n);
    if (!element.cells) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    if (!isInPlace(src, dst)) {
        operation(src, dst, element, width, height);
        return 1;
    }
    const std::size_t count = pixelCount(width, height);
    std::unique_ptr<uint8_t[]> snapshot = allocateArray<uint8_t>(count);
    if (!snapshot) {
        return 1;
    }
    std::memcpy(snapshot.get(), src, count);
    operation(snapshot.get(), src, element, width, height);
    return 1;
}

// Two operations with one element; everything is obtained before the output is
// touched, so a failure leaves the output as a copy of src, never half done.
inline int32_t runPair(SingleOperation first, SingleOperation second, uint8_t* src, uint8_t* dst, int32_t code,
                       int32_t width, int32_t height, const uint8_t* data, int32_t n)
{
    const StructElement element = selectStructElement(code, data, n);
    if (!element.cells) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    std::unique_ptr<uint8_t[]> between = allocateArray<uint8_t>(pixelCount(width, height));
    if (!between) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    first(src, between.get(), element, width, height);
    second(between.get(), isInPlace(src, dst) ? src : dst, element, width, height);
    return 1;
}

inline bool hasDarkPixel(const uint8_t* raster, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (raster[i] == DARK) {
            return true;
        }
    }
    return false;
}

}  // namespace detail

using namespace detail;

inline void erodeDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    erodeInto(src, out, element, width, height, false);
}

inline void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                                 int32_t height)
{
    erodeInto(src, out, element, width, height, true);
}

inline void dilateDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                           int32_t height)
{
    std::memcpy(out, src, pixelCount(width, height));
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t p = y * width + x;
            if (src[p] == WHITE && coversDark(src, element, width, height, x, y)) {
                out[p] = DARK;
            }
        }
    }
}

inline void stampDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    std::memset(out, WHITE, pixelCount(width, height));
    const int32_t side = element.side;
    const int32_t h = side / 2;
    // The margin keeps every stamp inside the raster.
    for (int32_t y = h; y < height - h; ++y) {
        for (int32_t x = h; x < width - h; ++x) {
            if (src[y * width + x] != DARK) {
                continue;
            }
            for (int32_t k = 0; k < side; ++k) {
                const uint8_t* cellRow = element.cells.get() + static_cast<std::size_t>(k) * side;
                uint8_t* outRow = out + (y + k - h) * width + (x - h);
                for (int32_t l = 0; l < side; ++l) {
                    if (cellRow[l] != 0) {
                        outRow[l] = DARK;
                    }
                }
            }
        }
    }
}

inline int32_t erodeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                         int32_t n)
{
    return runSingle(erodeDarkInto, src, dst, code, width, height, data, n);
}

inline int32_t erodeDarkClipped(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height,
                                const uint8_t* data, int32_t n)
{
    return runSingle(erodeDarkClippedInto, src, dst, code, width, height, data, n);
}

inline int32_t dilateDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                          int32_t n)
{
    return runSingle(dilateDarkInto, src, dst, code, width, height, data, n);
}

inline int32_t stampDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                         int32_t n)
{
    return runSingle(stampDarkInto, src, dst, code, width, height, data, n);
}

inline int32_t closeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                         int32_t n)
{
    return runPair(dilateDarkInto, erodeDarkInto, src, dst, code, width, height, data, n);
}

inline int32_t openDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                        int32_t n)
{
    return runPair(erodeDarkInto, dilateDarkInto, src, dst, code, width, height, data, n);
}

inline int32_t collectOpeningResidues(uint8_t* image, int32_t code, int32_t width, int32_t height)
{
    if (code < STRUCT_ELEMENT_SQUARE_3 || code > STRUCT_ELEMENT_ROUND_5) {
        return 1;
    }
    const StructElement element = selectStructElement(code, nullptr, 0);
    if (!element.cells) {
        return 1;
    }
    // All storage up front: a failure half way would leave a partial result.
    const std::size_t count = pixelCount(width, height);
    std::unique_ptr<uint8_t[]> current = allocateArray<uint8_t>(count);
    std::unique_ptr<uint8_t[]> eroded = allocateArray<uint8_t>(count);
    std::unique_ptr<uint8_t[]> opened = allocateArray<uint8_t>(count);
    if (!current || !eroded || !opened) {
        return 1;
    }

    std::memcpy(current.get(), image, count);
    bool folded = false;
    for (;;) {
        plain::erodeDarkInto(current.get(), eroded.get(), element, width, height);
        if (!hasDarkPixel(eroded.get(), count)) {
            break;
        }
        plain::dilateDarkInto(eroded.get(), opened.get(), element, width, height);
        // The opening lies inside the level's dark set and grey passes through
        // both operations, so the XOR is 255 exactly on the removed pixels.
        for (std::size_t i = 0; i < count; ++i) {
            current[i] = static_cast<uint8_t>(current[i] ^ opened[i]);
        }
        for (std::size_t i = 0; i < count; ++i) {
            if (current[i] == WHITE) {
                image[i] = DARK;
            } else if (!folded) {
                image[i] = WHITE;
            }
        }
        folded = true;
        // The eroded level is the next level; its raster is rewritten whole
        // by the next erosion.
        std::swap(current, eroded);
    }
    ravkacap::andMasks(image, current.get(), image, width, height);
    return 1;
}

}  // namespace ravkacap::plain
