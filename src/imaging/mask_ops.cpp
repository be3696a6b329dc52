#include "imaging/mask_ops.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "imaging/morphology.h"
#include "imaging/raster.h"

namespace ravkacap {

namespace {

// Blocks of the scan: the compare loop inside vectorises, and the scan still
// stops soon after the first dark pixel.
constexpr std::size_t SCAN_BLOCK = 4096;

bool hasDarkPixel(const uint8_t* raster, std::size_t count)
{
    for (std::size_t start = 0; start < count; start += SCAN_BLOCK) {
        const std::size_t end = std::min(count, start + SCAN_BLOCK);
        uint8_t found = 0;
        for (std::size_t i = start; i < end; ++i) {
            found |= raster[i] == DARK ? 1 : 0;
        }
        if (found != 0) {
            return true;
        }
    }
    return false;
}

// The level's residue, 255 exactly on the pixels dark in the level and not
// in its opening (the XOR of the two, since the opening lies inside the
// level's dark set and grey passes through both), darkens the image; the
// first one replaces it.
void foldResidue(const uint8_t* __restrict level, const uint8_t* __restrict opened, uint8_t* __restrict image,
                 std::size_t count, bool first)
{
    if (first) {
        for (std::size_t i = 0; i < count; ++i) {
            image[i] = static_cast<uint8_t>(level[i] ^ opened[i]) == WHITE ? DARK : WHITE;
        }
    } else {
        // A mask rather than a select of image[i], which clang leaves
        // unvectorised on the baseline path; DARK is 0.
        static_assert(DARK == 0);
        for (std::size_t i = 0; i < count; ++i) {
            const uint8_t keep = static_cast<uint8_t>(level[i] ^ opened[i]) == WHITE ? 0 : 0xFF;
            image[i] = static_cast<uint8_t>(image[i] & keep);
        }
    }
}

}  // namespace

// The target is a, b or a raster apart from both, never a shifted overlap, so
// no pixel is written before it is read (ivdep); the tests are combined
// without short circuits so that the loops vectorise.
void orMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    RAVKACAP_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = ((a[i] == 0) & (b[i] == 0)) ? DARK : WHITE;
    }
}

void andMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    RAVKACAP_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < count; ++i) {
        target[i] = ((a[i] != 0) & (b[i] != 0)) ? WHITE : DARK;
    }
}

void diffMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height)
{
    uint8_t* target = out != nullptr ? out : b;
    const std::size_t count = pixelCount(width, height);
    RAVKACAP_INDEPENDENT_ITERATIONS
    for (std::size_t i = 0; i < count; ++i) {
        const bool differ = ((a[i] == DARK) & (b[i] == WHITE)) | ((a[i] == WHITE) & (b[i] == DARK));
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
    const std::size_t workspaceBytes = darkOperationWorkspaceBytes(element, width);
    std::unique_ptr<uint8_t[]> current = allocateArray<uint8_t>(count);
    std::unique_ptr<uint8_t[]> eroded = allocateArray<uint8_t>(count);
    std::unique_ptr<uint8_t[]> opened = allocateArray<uint8_t>(count);
    std::unique_ptr<uint8_t[]> workspace = allocateArray<uint8_t>(workspaceBytes);
    if (!current || !eroded || !opened || !workspace) {
        return 1;
    }

    std::memcpy(current.get(), image, count);
    bool folded = false;
    for (;;) {
        applyDarkOperation(DarkOperation::ERODE, current.get(), eroded.get(), element, width, height, workspace.get(),
                           workspaceBytes);
        if (!hasDarkPixel(eroded.get(), count)) {
            break;
        }
        applyDarkOperation(DarkOperation::DILATE, eroded.get(), opened.get(), element, width, height, workspace.get(),
                           workspaceBytes);
        foldResidue(current.get(), opened.get(), image, count, !folded);
        folded = true;
        // The eroded level is the next level; its raster is rewritten whole
        // by the next erosion.
        std::swap(current, eroded);
    }
    andMasks(image, current.get(), image, width, height);
    return 1;
}

}  // namespace ravkacap
