// The raster routines and the opening residues built on the library's own
// plain version, applyDarkOperationPlain (pixel by pixel, every test written
// out): the twin that the fast routines must match byte for byte. In place
// it works from a snapshot, and the two-step routines through a raster
// between, so none of the fast routines' handling of in place is shared.
// Against a mistake in the plain version itself stands the independent
// min/max definition in tests/common/morphology_reference.h.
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
    applyDarkOperationPlain(DarkOperation::ERODE, src, out, element, width, height);
}

inline void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                                 int32_t height)
{
    applyDarkOperationPlain(DarkOperation::ERODE_CLIPPED, src, out, element, width, height);
}

inline void dilateDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                           int32_t height)
{
    applyDarkOperationPlain(DarkOperation::DILATE, src, out, element, width, height);
}

inline void stampDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    applyDarkOperationPlain(DarkOperation::STAMP, src, out, element, width, height);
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
