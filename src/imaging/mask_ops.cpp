#include "imaging/mask_ops.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "common/allocation.h"
#include "common/raster.h"
#include "imaging/morphology.h"

namespace ravkacap {

namespace {

bool hasDarkPixel(const uint8_t* raster, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (raster[i] == DARK) {
            return true;
        }
    }
    return false;
}

}  // namespace

void orMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = (a[i] == 0 && b[i] == 0) ? DARK : WHITE;
    }
}

void andMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = (a[i] != 0 && b[i] != 0) ? WHITE : DARK;
    }
}

void diffMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    for (std::size_t i = 0; i < count; ++i) {
        const bool differ = (a[i] == DARK && b[i] == WHITE) || (a[i] == WHITE && b[i] == DARK);
        target[i] = differ ? DARK : WHITE;
    }
}

int32_t collectOpeningResidues(uint8_t* image, int32_t code, int32_t width, int32_t height)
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
        erodeDarkInto(current.get(), eroded.get(), element, width, height);
        if (!hasDarkPixel(eroded.get(), count)) {
            break;
        }
        dilateDarkInto(eroded.get(), opened.get(), element, width, height);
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
    andMasks(image, current.get(), image, width, height);
    return 1;
}

}  // namespace ravkacap
