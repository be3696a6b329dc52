#include "imaging/morphology.h"

#include <cstddef>
#include <cstring>

#include "common/allocation.h"
#include "common/raster.h"

namespace ravkacap {

namespace {

constexpr uint8_t SQUARE_3_CELLS[9] = {
    1, 1, 1,
    1, 1, 1,
    1, 1, 1,
};

constexpr uint8_t CROSS_3_CELLS[9] = {
    0, 1, 0,
    1, 1, 1,
    0, 1, 0,
};

constexpr uint8_t DIAMOND_5_CELLS[25] = {
    0, 0, 1, 0, 0,
    0, 1, 1, 1, 0,
    1, 1, 1, 1, 1,
    0, 1, 1, 1, 0,
    0, 0, 1, 0, 0,
};

constexpr uint8_t ROUND_5_CELLS[25] = {
    0, 1, 1, 1, 0,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    1, 1, 1, 1, 1,
    0, 1, 1, 1, 0,
};

// Lowest and highest code of the range in which a code alone selects the
// element (the fixed ones, or none); outside it the side decides.
constexpr int32_t FIRST_ELEMENT_CODE = 101;
constexpr int32_t LAST_ELEMENT_CODE = 1098;

std::unique_ptr<uint8_t[]> copyCells(const uint8_t* cells, int32_t side, int32_t* size)
{
    const std::size_t count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::unique_ptr<uint8_t[]> element = allocateArray<uint8_t>(count);
    if (!element) {
        return nullptr;
    }
    std::memcpy(element.get(), cells, count);
    *size = side;
    return element;
}

std::unique_ptr<uint8_t[]> makeDisc(int32_t side, int32_t* size)
{
    const std::size_t count = static_cast<std::size_t>(side) * static_cast<std::size_t>(side);
    std::unique_ptr<uint8_t[]> element = allocateArray<uint8_t>(count);
    if (!element) {
        return nullptr;
    }
    // 64-bit squares: the side is the caller's and may be large.
    const int64_t c = side / 2;
    for (int32_t k = 0; k < side; ++k) {
        for (int32_t l = 0; l < side; ++l) {
            const int64_t dk = k - c;
            const int64_t dl = l - c;
            if (dk * dk + dl * dl <= c * c) {
                element[static_cast<std::size_t>(k) * static_cast<std::size_t>(side) + l] = 255;
            }
        }
    }
    *size = side;
    return element;
}

bool isInPlace(const uint8_t* src, const uint8_t* dst)
{
    return dst == nullptr || dst == src;
}

// What a failed routine leaves: the output as a copy of the source.
void leaveAsCopy(const uint8_t* src, uint8_t* dst, int32_t width, int32_t height)
{
    if (!isInPlace(src, dst)) {
        std::memcpy(dst, src, pixelCount(width, height));
    }
}

// True when the element placed on (x, y) covers an in-raster pixel that is
// not dark or, unless outsideIgnored, reaches outside the raster.
bool coversNonDark(const uint8_t* src, const StructElement& element, int32_t width, int32_t height, int32_t x,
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
bool coversDark(const uint8_t* src, const StructElement& element, int32_t width, int32_t height, int32_t x, int32_t y)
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

void erodeInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height,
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

int32_t runSingle(SingleOperation operation, uint8_t* src, uint8_t* dst, int32_t code, int32_t width,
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
int32_t runPair(SingleOperation first, SingleOperation second, uint8_t* src, uint8_t* dst, int32_t code,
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

}  // namespace

std::unique_ptr<uint8_t[]> makeStructElement(int32_t code, int32_t* size, const uint8_t* data, int32_t n)
{
    switch (code) {
    case STRUCT_ELEMENT_SQUARE_3:
        return copyCells(SQUARE_3_CELLS, 3, size);
    case STRUCT_ELEMENT_CROSS_3:
        return copyCells(CROSS_3_CELLS, 3, size);
    case STRUCT_ELEMENT_DIAMOND_5:
        return copyCells(DIAMOND_5_CELLS, 5, size);
    case STRUCT_ELEMENT_ROUND_5:
        return copyCells(ROUND_5_CELLS, 5, size);
    case 0:
        if (n <= 0) {
            return nullptr;
        }
        return data != nullptr ? copyCells(data, n, size) : makeDisc(n, size);
    default:
        return nullptr;
    }
}

StructElement selectStructElement(int32_t code, const uint8_t* data, int32_t n)
{
    StructElement element;
    if (code >= FIRST_ELEMENT_CODE && code <= LAST_ELEMENT_CODE) {
        element.cells = makeStructElement(code, &element.side, nullptr, 0);
    } else if (n != 0) {
        element.cells = makeStructElement(0, &element.side, data, n);
    }
    if (!element.cells) {
        element.side = 0;
    }
    return element;
}

void erodeDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    erodeInto(src, out, element, width, height, false);
}

void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                          int32_t height)
{
    erodeInto(src, out, element, width, height, true);
}

void dilateDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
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

void stampDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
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

int32_t erodeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    return runSingle(erodeDarkInto, src, dst, code, width, height, data, n);
}

int32_t erodeDarkClipped(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height,
                         const uint8_t* data, int32_t n)
{
    return runSingle(erodeDarkClippedInto, src, dst, code, width, height, data, n);
}

int32_t dilateDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                   int32_t n)
{
    return runSingle(dilateDarkInto, src, dst, code, width, height, data, n);
}

int32_t stampDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    return runSingle(stampDarkInto, src, dst, code, width, height, data, n);
}

int32_t closeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    return runPair(dilateDarkInto, erodeDarkInto, src, dst, code, width, height, data, n);
}

int32_t openDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                 int32_t n)
{
    return runPair(erodeDarkInto, dilateDarkInto, src, dst, code, width, height, data, n);
}

}  // namespace ravkacap
