#include "imaging/morphology.h"

#include <algorithm>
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

// --- pixel by pixel, for elements too large for the working storage ---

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

void stampDirect(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    std::memset(out, WHITE, pixelCount(width, height));
    const int32_t side = element.side;
    const int32_t h = side / 2;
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

void dilateDirect(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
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

void applyDirect(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                 int32_t width, int32_t height)
{
    switch (operation) {
    case DarkOperation::ERODE:
        erodeInto(src, out, element, width, height, false);
        break;
    case DarkOperation::ERODE_CLIPPED:
        erodeInto(src, out, element, width, height, true);
        break;
    case DarkOperation::DILATE:
        dilateDirect(src, out, element, width, height);
        break;
    case DarkOperation::STAMP:
        stampDirect(src, out, element, width, height);
        break;
    }
}

// --- packed rows ---
//
// A row of width pixels is held as C = ceil((M + width) / 8) bytes, its
// lanes: pixel x sits at position p = M + x, which is bit p / C of lane
// p % C. Every pass over a row is then a loop
// over contiguous bytes with the same bit in each, which the compiler
// vectorises (packing is a compare per pixel, unpacking a bit test per
// pixel), and moving the row by d pixels moves the lanes by d % C with one
// uniform bit shift. Positions before 0 and from width on hold the
// operation's outside value, so the edges need no special case. The margin
// M before the row holds the levels that start left of the row and reach
// into it; from the row's end on every level is the outside value.
//
// An element row is a set of runs of member cells. A run of L cells is the
// AND (or OR) of two copies, suitably moved, of a precomputed level: level j
// of a packed source row holds at x the AND (OR) of the pixels x to
// x + 2^j - 1. With fewer levels than a run needs, it takes more copies.

struct Term {
    int32_t dy;     // source row minus output row
    int32_t dx;     // source column minus output column
    int32_t level;  // run of 2^level pixels
};

struct Plan {
    DarkOperation operation;
    int32_t lanes;       // C
    int32_t margin;      // M
    int32_t levels;      // levels held per source row
    int32_t ringRows;    // source rows held at once
    int32_t rowLo;       // source rows that take part: rowLo <= r < rowHi
    int32_t rowHi;
    int32_t colLo;       // and their columns
    int32_t colHi;
    int32_t dyLo;        // range of Term::dy, widened to hold 0
    int32_t dyHi;
    const Term* terms;
    int32_t termCount;
    uint8_t* ring;
    uint8_t* padRow;
    uint8_t* acc;
};

constexpr std::size_t WORKSPACE_ALIGNMENT = 64;
constexpr std::size_t STACK_WORKSPACE_BYTES = 32 * 1024;

std::size_t alignUp(std::size_t bytes)
{
    return (bytes + WORKSPACE_ALIGNMENT - 1) / WORKSPACE_ALIGNMENT * WORKSPACE_ALIGNMENT;
}

int32_t levelOf(int32_t length)
{
    int32_t level = 0;
    while ((int64_t{2} << level) <= length) {
        ++level;
    }
    return level;
}

// Calls visit(k, first, last) for every run of member cells of every row.
template <typename Visit>
void forEachRun(const StructElement& element, Visit visit)
{
    const int32_t side = element.side;
    for (int32_t k = 0; k < side; ++k) {
        const uint8_t* cellRow = element.cells.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(side);
        int32_t l = 0;
        while (l < side) {
            if (cellRow[l] == 0) {
                ++l;
                continue;
            }
            const int32_t first = l;
            while (l < side && cellRow[l] != 0) {
                ++l;
            }
            visit(k, first, l - 1);
        }
    }
}

// The copies a run of length cells takes with levels 0 to maxLevel.
int32_t piecesOf(int32_t length, int32_t maxLevel)
{
    const int32_t level = std::min(levelOf(length), maxLevel);
    return (length - 1) / (int32_t{1} << level) + 1;
}

struct ElementShape {
    int32_t fullLevels = 1;  // levels for the longest run
    int32_t members = 0;
};

ElementShape shapeOf(const StructElement& element)
{
    ElementShape shape;
    int32_t longest = 1;
    forEachRun(element, [&](int32_t, int32_t first, int32_t last) {
        longest = std::max(longest, last - first + 1);
        shape.members += last - first + 1;
    });
    shape.fullLevels = levelOf(longest) + 1;
    return shape;
}

std::size_t termCountFor(const StructElement& element, int32_t levels)
{
    std::size_t count = 0;
    forEachRun(element, [&](int32_t, int32_t first, int32_t last) {
        count += static_cast<std::size_t>(piecesOf(last - first + 1, levels - 1));
    });
    return count;
}

std::size_t lanesFor(int32_t width, int32_t margin)
{
    return (static_cast<std::size_t>(width) + static_cast<std::size_t>(margin) + 7) / 8;
}

// Terms, ring, outside row and accumulator, with room to align the start.
std::size_t workspaceFor(const StructElement& element, int32_t width, int32_t levels)
{
    // No term reaches further left than the side.
    const std::size_t lanes = lanesFor(width, element.side);
    const std::size_t ringRows = static_cast<std::size_t>(element.side);
    return WORKSPACE_ALIGNMENT + alignUp(termCountFor(element, levels) * sizeof(Term)) +
           alignUp((ringRows * static_cast<std::size_t>(levels) + 2) * lanes);
}

constexpr uint8_t outsideValue(DarkOperation operation)
{
    return operation == DarkOperation::ERODE_CLIPPED ? 0xFF : 0x00;
}

// Lays out the workspace and the terms; false when it is too small for even
// one level.
bool makePlan(Plan& plan, DarkOperation operation, const StructElement& element, int32_t width, int32_t height,
              uint8_t* workspace, std::size_t workspaceBytes)
{
    const ElementShape shape = shapeOf(element);
    int32_t levels = shape.fullLevels;
    while (levels > 0 && workspaceFor(element, width, levels) > workspaceBytes) {
        --levels;
    }
    if (levels == 0) {
        return false;
    }
    const int32_t side = element.side;
    const int32_t h = side / 2;
    const bool stamp = operation == DarkOperation::STAMP;

    uint8_t* base = workspace + (WORKSPACE_ALIGNMENT - reinterpret_cast<uintptr_t>(workspace) % WORKSPACE_ALIGNMENT) %
                                    WORKSPACE_ALIGNMENT;
    Term* terms = reinterpret_cast<Term*>(base);
    int32_t count = 0;
    int32_t dyLo = 0;
    int32_t dyHi = 0;
    const int32_t maxLevel = levels - 1;
    forEachRun(element, [&](int32_t k, int32_t first, int32_t last) {
        const int32_t length = last - first + 1;
        const int32_t level = std::min(levelOf(length), maxLevel);
        const int32_t piece = int32_t{1} << level;
        // The stamp paints the element as placed: the pixel is dark when a
        // source pixel a cell back from it is, so rows and runs are mirrored.
        const int32_t dy = stamp ? h - k : k - h;
        const int32_t start = stamp ? h - last : first - h;
        dyLo = std::min(dyLo, dy);
        dyHi = std::max(dyHi, dy);
        for (int32_t offset = 0; offset + piece < length; offset += piece) {
            terms[count++] = {dy, start + offset, level};
        }
        terms[count++] = {dy, start + length - piece, level};
    });
    int32_t margin = 0;
    for (int32_t t = 0; t < count; ++t) {
        margin = std::max(margin, -terms[t].dx);
    }
    const std::size_t lanes = lanesFor(width, margin);

    plan.operation = operation;
    plan.lanes = static_cast<int32_t>(lanes);
    plan.margin = margin;
    plan.levels = levels;
    plan.ringRows = dyHi - dyLo + 1;
    plan.rowLo = stamp ? h : 0;
    plan.rowHi = stamp ? std::max(height - h, h) : height;
    plan.colLo = stamp ? h : 0;
    plan.colHi = stamp ? std::max(width - h, h) : width;
    plan.dyLo = dyLo;
    plan.dyHi = dyHi;
    plan.terms = terms;
    plan.termCount = count;
    plan.ring = base + alignUp(termCountFor(element, levels) * sizeof(Term));
    plan.padRow = plan.ring + static_cast<std::size_t>(plan.ringRows) * static_cast<std::size_t>(levels) * lanes;
    plan.acc = plan.padRow + lanes;
    return true;
}

// acc[w] = acc[w] AND (OR) the lanes from s moved by a uniform bit shift
// (right for shift > 0), with the outside value shifted in.
template <bool AND>
[[gnu::always_inline]] inline void combineSegment(uint8_t* __restrict acc, const uint8_t* __restrict s, int32_t count,
                                                  int32_t shift, uint8_t outside)
{
    if (count <= 0) {
        return;
    }
    if (shift >= 8 || shift <= -8) {
        if (AND && outside == 0) {
            std::memset(acc, 0, static_cast<std::size_t>(count));
        } else if (!AND && outside != 0) {
            std::memset(acc, 0xFF, static_cast<std::size_t>(count));
        }
        return;
    }
    if (shift >= 0) {
        const uint8_t fill = static_cast<uint8_t>(outside & static_cast<uint8_t>(0xFF00u >> shift));
        for (int32_t w = 0; w < count; ++w) {
            const uint8_t v = static_cast<uint8_t>((s[w] >> shift) | fill);
            acc[w] = AND ? static_cast<uint8_t>(acc[w] & v) : static_cast<uint8_t>(acc[w] | v);
        }
    } else {
        const int32_t left = -shift;
        const uint8_t fill = static_cast<uint8_t>(outside & (0xFFu >> (8 - left)));
        for (int32_t w = 0; w < count; ++w) {
            const uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(s[w] << left) | fill);
            acc[w] = AND ? static_cast<uint8_t>(acc[w] & v) : static_cast<uint8_t>(acc[w] | v);
        }
    }
}

// acc AND (OR)= the packed row s moved so that acc's pixel x meets s's
// pixel x + d.
template <bool AND>
[[gnu::always_inline]] inline void combineMoved(uint8_t* __restrict acc, const uint8_t* __restrict s, int32_t lanes,
                                                int32_t d, uint8_t outside)
{
    // x + d = (b + q) * C + (w + r) with 0 <= r < C.
    int32_t q = d >= 0 ? d / lanes : -((-d + lanes - 1) / lanes);
    const int32_t r = d - q * lanes;
    combineSegment<AND>(acc, s + r, lanes - r, q, outside);
    combineSegment<AND>(acc + (lanes - r), s, r, q + 1, outside);
}

// Pixels colLo <= x < colHi of the row; every other position is outside.
[[gnu::always_inline]] inline void packRow(uint8_t* __restrict lane, const uint8_t* __restrict row, int32_t lanes,
                                           int32_t margin, int32_t colLo, int32_t colHi, uint8_t outside)
{
    std::memset(lane, outside, static_cast<std::size_t>(lanes));
    for (int32_t b = 0; b < 8; ++b) {
        const int32_t base = b * lanes - margin;  // the pixel at lane 0
        const int32_t lo = std::clamp(colLo - base, 0, lanes);
        const int32_t hi = std::clamp(colHi - base, 0, lanes);
        if (lo >= hi) {
            continue;
        }
        const uint8_t bit = static_cast<uint8_t>(1u << b);
        const uint8_t keep = static_cast<uint8_t>(~bit);
        const uint8_t* pixels = row + (base + lo);
        uint8_t* lanesHere = lane + lo;
        for (int32_t w = 0; w < hi - lo; ++w) {
            lanesHere[w] = static_cast<uint8_t>((lanesHere[w] & keep) | (pixels[w] == DARK ? bit : 0));
        }
    }
}

// The output row from the source row and the packed result: for erosions
// the dark pixels to whiten, for the dilation the pixels a dark pixel
// reaches, for the stamp the stamped pixels.
template <DarkOperation OP>
[[gnu::always_inline]] inline uint8_t outputPixel(uint8_t source, uint8_t mask)
{
    if constexpr (OP == DarkOperation::STAMP) {
        return static_cast<uint8_t>(~mask);
    } else if constexpr (OP == DarkOperation::DILATE) {
        const uint8_t white = source == WHITE ? 0xFF : 0x00;
        return static_cast<uint8_t>(source & static_cast<uint8_t>(~(mask & white)));
    } else {
        return static_cast<uint8_t>(source | mask);
    }
}

template <DarkOperation OP>
[[gnu::always_inline]] inline void unpackRow(const uint8_t* __restrict lane, const uint8_t* src, uint8_t* out,
                                             int32_t width, int32_t lanes, int32_t margin)
{
    for (int32_t b = 0; b < 8; ++b) {
        const int32_t base = b * lanes - margin;
        const int32_t lo = std::clamp(-base, 0, lanes);
        const int32_t hi = std::clamp(width - base, 0, lanes);
        if (lo >= hi) {
            continue;
        }
        const uint8_t* lanesHere = lane + lo;
        const int32_t count = hi - lo;
        if (src == out) {
            uint8_t* pixels = out + (base + lo);
            for (int32_t w = 0; w < count; ++w) {
                const uint8_t mask = static_cast<uint8_t>(-((lanesHere[w] >> b) & 1));
                pixels[w] = outputPixel<OP>(pixels[w], mask);
            }
        } else {
            const uint8_t* __restrict from = src + (base + lo);
            uint8_t* __restrict to = out + (base + lo);
            for (int32_t w = 0; w < count; ++w) {
                const uint8_t mask = static_cast<uint8_t>(-((lanesHere[w] >> b) & 1));
                to[w] = outputPixel<OP>(from[w], mask);
            }
        }
    }
}

// Row by row; source row r is packed (with its levels) once, into slot
// r mod ringRows, no later than output row r is written, so src may be out.
template <DarkOperation OP>
[[gnu::always_inline]] inline void runPackedRows(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width,
                                                 int32_t height)
{
    constexpr bool AND = OP == DarkOperation::ERODE || OP == DarkOperation::ERODE_CLIPPED;
    const uint8_t outside = outsideValue(OP);
    const int32_t lanes = plan.lanes;
    const std::size_t rowStride = static_cast<std::size_t>(plan.levels) * static_cast<std::size_t>(lanes);
    uint8_t* acc = plan.acc;
    std::memset(plan.padRow, outside, static_cast<std::size_t>(lanes));
    const auto levelRow = [&](int32_t r, int32_t level) -> const uint8_t* {
        if (r < plan.rowLo || r >= plan.rowHi) {
            return plan.padRow;
        }
        return plan.ring + static_cast<std::size_t>(r % plan.ringRows) * rowStride +
               static_cast<std::size_t>(level) * static_cast<std::size_t>(lanes);
    };

    int32_t nextRow = plan.rowLo;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t lastNeeded = std::min(y + plan.dyHi, plan.rowHi - 1);
        for (; nextRow <= lastNeeded; ++nextRow) {
            uint8_t* level0 = plan.ring + static_cast<std::size_t>(nextRow % plan.ringRows) * rowStride;
            packRow(level0, src + static_cast<std::size_t>(nextRow) * static_cast<std::size_t>(width), lanes,
                    plan.margin, plan.colLo, plan.colHi, outside);
            for (int32_t j = 1; j < plan.levels; ++j) {
                uint8_t* level = level0 + static_cast<std::size_t>(j) * static_cast<std::size_t>(lanes);
                const uint8_t* previous = level - lanes;
                std::memcpy(level, previous, static_cast<std::size_t>(lanes));
                combineMoved<AND>(level, previous, lanes, int32_t{1} << (j - 1), outside);
            }
        }

        std::memset(acc, AND ? 0xFF : 0x00, static_cast<std::size_t>(lanes));
        for (int32_t t = 0; t < plan.termCount; ++t) {
            const Term& term = plan.terms[t];
            const int32_t r = y + term.dy;
            if (r < plan.rowLo || r >= plan.rowHi) {
                if (AND && outside == 0) {
                    std::memset(acc, 0, static_cast<std::size_t>(lanes));
                    break;
                }
                continue;  // the outside value changes nothing here
            }
            combineMoved<AND>(acc, levelRow(r, term.level), lanes, term.dx, outside);
        }
        if constexpr (AND) {
            // Dark pixels whose element did not stay on dark pixels.
            const uint8_t* __restrict dark = levelRow(y, 0);
            for (int32_t w = 0; w < lanes; ++w) {
                acc[w] = static_cast<uint8_t>(dark[w] & ~acc[w]);
            }
        }
        const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        unpackRow<OP>(acc, src + offset, out + offset, width, lanes, plan.margin);
    }
}

// One clone per instruction set: every kernel above is inlined into each.
__attribute__((target_clones("avx2", "default"))) void runErode(const Plan& plan, const uint8_t* src, uint8_t* out,
                                                                int32_t width, int32_t height)
{
    runPackedRows<DarkOperation::ERODE>(plan, src, out, width, height);
}

__attribute__((target_clones("avx2", "default"))) void runErodeClipped(const Plan& plan, const uint8_t* src,
                                                                       uint8_t* out, int32_t width, int32_t height)
{
    runPackedRows<DarkOperation::ERODE_CLIPPED>(plan, src, out, width, height);
}

__attribute__((target_clones("avx2", "default"))) void runDilate(const Plan& plan, const uint8_t* src, uint8_t* out,
                                                                 int32_t width, int32_t height)
{
    runPackedRows<DarkOperation::DILATE>(plan, src, out, width, height);
}

__attribute__((target_clones("avx2", "default"))) void runStamp(const Plan& plan, const uint8_t* src, uint8_t* out,
                                                                int32_t width, int32_t height)
{
    runPackedRows<DarkOperation::STAMP>(plan, src, out, width, height);
}

void runPacked(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width, int32_t height)
{
    switch (plan.operation) {
    case DarkOperation::ERODE:
        runErode(plan, src, out, width, height);
        break;
    case DarkOperation::ERODE_CLIPPED:
        runErodeClipped(plan, src, out, width, height);
        break;
    case DarkOperation::DILATE:
        runDilate(plan, src, out, width, height);
        break;
    case DarkOperation::STAMP:
        runStamp(plan, src, out, width, height);
        break;
    }
}

// The operation with working storage from the stack, or pixel by pixel when
// the element needs more.
void applyWithStack(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                    int32_t width, int32_t height)
{
    alignas(WORKSPACE_ALIGNMENT) uint8_t workspace[STACK_WORKSPACE_BYTES];
    applyDarkOperation(operation, src, out, element, width, height, workspace, sizeof workspace);
}

// A raster routine: the element, then the working storage, then the work;
// any failure leaves the output as a copy of src.
int32_t runRoutine(DarkOperation first, const DarkOperation* second, uint8_t* src, uint8_t* dst, int32_t code,
                   int32_t width, int32_t height, const uint8_t* data, int32_t n)
{
    const StructElement element = selectStructElement(code, data, n);
    if (!element.cells) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    if (pixelCount(width, height) == 0) {
        return 1;
    }
    const std::size_t bytes = darkOperationWorkspaceBytes(element, width);
    std::unique_ptr<uint8_t[]> workspace = allocateArray<uint8_t>(bytes);
    Plan plan{};
    if (!workspace || !makePlan(plan, first, element, width, height, workspace.get(), bytes)) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    uint8_t* target = isInPlace(src, dst) ? src : dst;
    runPacked(plan, src, target, width, height);
    if (second != nullptr) {
        makePlan(plan, *second, element, width, height, workspace.get(), bytes);
        runPacked(plan, target, target, width, height);
    }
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

std::size_t darkOperationWorkspaceBytes(const StructElement& element, int32_t width)
{
    return workspaceFor(element, std::max(width, 0), shapeOf(element).fullLevels);
}

void applyDarkOperation(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                        int32_t width, int32_t height, uint8_t* workspace, std::size_t workspaceBytes)
{
    if (pixelCount(width, height) == 0) {
        return;
    }
    Plan plan{};
    if (workspace != nullptr && makePlan(plan, operation, element, width, height, workspace, workspaceBytes)) {
        runPacked(plan, src, out, width, height);
    } else {
        applyDirect(operation, src, out, element, width, height);
    }
}

void erodeDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    applyWithStack(DarkOperation::ERODE, src, out, element, width, height);
}

void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                          int32_t height)
{
    applyWithStack(DarkOperation::ERODE_CLIPPED, src, out, element, width, height);
}

void dilateDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    applyWithStack(DarkOperation::DILATE, src, out, element, width, height);
}

void stampDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    applyWithStack(DarkOperation::STAMP, src, out, element, width, height);
}

int32_t erodeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    return runRoutine(DarkOperation::ERODE, nullptr, src, dst, code, width, height, data, n);
}

int32_t erodeDarkClipped(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height,
                         const uint8_t* data, int32_t n)
{
    return runRoutine(DarkOperation::ERODE_CLIPPED, nullptr, src, dst, code, width, height, data, n);
}

int32_t dilateDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                   int32_t n)
{
    return runRoutine(DarkOperation::DILATE, nullptr, src, dst, code, width, height, data, n);
}

int32_t stampDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    return runRoutine(DarkOperation::STAMP, nullptr, src, dst, code, width, height, data, n);
}

// The second step runs in place on the first step's output.
int32_t closeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n)
{
    constexpr DarkOperation second = DarkOperation::ERODE;
    return runRoutine(DarkOperation::DILATE, &second, src, dst, code, width, height, data, n);
}

int32_t openDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                 int32_t n)
{
    constexpr DarkOperation second = DarkOperation::DILATE;
    return runRoutine(DarkOperation::ERODE, &second, src, dst, code, width, height, data, n);
}

}  // namespace ravkacap
