#include "imaging/morphology.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "common/allocation.h"
#include "common/cpu_dispatch.h"
#include "imaging/raster.h"

// The 3 x 3 kernels' vectors of 32 bytes never cross a call: every helper is
// always inlined into the path's entry, so how the baseline would pass them
// does not matter.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace ravkacap {

namespace {

constexpr uint8_t SQUARE_3_CELLS[9] = {
    1, 1, 1, 1, 1, 1, 1, 1, 1,
};

constexpr uint8_t CROSS_3_CELLS[9] = {
    0, 1, 0, 1, 1, 1, 0, 1, 0,
};

constexpr uint8_t DIAMOND_5_CELLS[25] = {
    0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0,
};

constexpr uint8_t ROUND_5_CELLS[25] = {
    0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 0,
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

void applyPlain(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                int32_t height)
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
// Eight rows at a time are packed into one byte per column: bit b of byte x
// of group g is the pixel (x, 8g + b). A move of a group by dx columns is
// then a load at another index, a move by dy rows a uniform bit shift that
// takes bits from the next group, and every pass is a long loop over
// contiguous bytes, which the compiler vectorises (packing is a compare per
// pixel, unpacking a bit test per pixel). Positions outside the raster hold
// the operation's outside value, so the edges need no special case: each
// packed group row has a margin of M bytes before column 0 and one after
// the last column, and groups outside the raster are a row of that value.
//
// An element row is a set of runs of member cells. A run of L cells is the
// AND (or OR) of two copies, suitably moved, of a precomputed level: level j
// of a packed group holds at x the AND (OR) of the columns x to x + 2^j - 1.
// The margin before column 0 holds levels that start left of the raster and
// reach into it; from the last column on every level is the outside value.
// With fewer levels than a run needs, it takes more copies.

struct Term {
    int32_t dy;     // source row minus output row
    int32_t dx;     // source column minus output column
    int32_t level;  // run of 2^level pixels
    // Derived from them: the upper source group relative to the output
    // group, less groupLo; the rows to shift; the byte within the slot.
    int32_t slot;
    int32_t shift;
    std::ptrdiff_t offset;
    std::ptrdiff_t reach;  // whole raster: the upper source group's distance
};

// Element rows with the same cells share one pattern: its run copies are
// combined once per source group into a pattern row (or, for a single copy,
// read straight from the level), and each element row then costs one move
// by its rows only.
struct Pattern {
    int32_t firstTerm;
    int32_t termCount;
    std::ptrdiff_t offset;  // within a slot: of the pattern row, or of the single copy
};

struct RowUse {
    int32_t pattern;
    int32_t slot;
    int32_t shift;
    std::ptrdiff_t reach;  // whole raster: the upper source group's distance
};

struct Plan {
    DarkOperation operation;
    bool factored;            // by patterns, or one move per run copy
    bool whole;               // every group packed at once, or a ring of groups
    int32_t padGroups;        // whole: outside groups before the raster's
    std::size_t levelStride;  // whole: bytes of one level over all groups
    std::size_t slotBytes;    // one group's levels and pattern rows
    int32_t margin;           // M
    std::size_t rowLength;    // bytes of one packed group row: M + width + margin after
    int32_t levels;           // levels held per group
    int32_t groups;           // ceil(height / 8)
    int32_t ringGroups;       // groups held at once
    int32_t groupLo;          // group offsets the terms reach: groupLo <= g - G <= groupHi
    int32_t groupHi;
    int32_t rowLo;  // source rows that take part: rowLo <= r < rowHi
    int32_t rowHi;
    int32_t colLo;  // and their columns
    int32_t colHi;
    const Term* terms;
    int32_t termCount;
    uint8_t* ring;
    uint8_t* padRow;  // levels rows of the outside value
    uint8_t* acc;
    const uint8_t** slots;  // per output group: the slot of each group it reaches
    const Pattern* patterns;
    int32_t patternCount;
    int32_t patternRows;  // patterns with rows of their own
    const RowUse* uses;
    int32_t useCount;
};

// Patterns pay off on small elements; on large ones their rows would crowd
// the cache.
constexpr int32_t LARGEST_FACTORED_SIDE = 32;
constexpr std::size_t LARGEST_PATTERN_BYTES = 256 * 1024;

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

int32_t floorDiv8(int32_t value)
{
    return value >= 0 ? value / 8 : -((-value + 7) / 8);
}

// The members of each row of an element of up to 32 cells a side as bits:
// rows compare in one step and runs are found without a branch per cell.
struct RowMasks {
    uint32_t bits[LARGEST_FACTORED_SIDE] = {};
};

RowMasks rowMasksOf(const StructElement& element)
{
    RowMasks masks;
    const int32_t side = element.side;
    for (int32_t k = 0; k < side; ++k) {
        const uint8_t* row = element.cells.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(side);
        for (int32_t l = 0; l < side; ++l) {
            masks.bits[k] |= static_cast<uint32_t>(row[l] != 0) << l;
        }
    }
    return masks;
}

// Calls visit(k, first, last) for every run of member cells of every row;
// masks, when given, are the element's rows as bits.
template <typename Visit>
void forEachRun(const StructElement& element, const RowMasks* masks, Visit visit)
{
    const int32_t side = element.side;
    if (masks != nullptr) {
        for (int32_t k = 0; k < side; ++k) {
            uint64_t bits = masks->bits[k];
            int32_t l = 0;
            while (bits != 0) {
                const int32_t skip = __builtin_ctzll(bits);
                bits >>= skip;
                const int32_t length = __builtin_ctzll(~bits);
                visit(k, l + skip, l + skip + length - 1);
                bits >>= length;
                l += skip + length;
            }
        }
        return;
    }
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

// Levels for the longest run.
int32_t fullLevelsOf(const StructElement& element, const RowMasks* masks)
{
    int32_t longest = 1;
    forEachRun(element, masks,
               [&](int32_t, int32_t first, int32_t last) { longest = std::max(longest, last - first + 1); });
    return levelOf(longest) + 1;
}

std::size_t termCountFor(const StructElement& element, const RowMasks* masks, int32_t levels)
{
    std::size_t count = 0;
    forEachRun(element, masks, [&](int32_t, int32_t first, int32_t last) {
        count += static_cast<std::size_t>(piecesOf(last - first + 1, levels - 1));
    });
    return count;
}

// No term reaches further than the side, left or right, up or down. The
// margin after the row is twice that, so that a level computed over a whole
// group row in one pass is exact wherever a term reads it.
std::size_t rowLengthFor(int32_t width, int32_t side, int32_t margin)
{
    return static_cast<std::size_t>(margin) + static_cast<std::size_t>(width) + 2 * static_cast<std::size_t>(side) + 1;
}

std::size_t ringGroupsFor(int32_t side)
{
    return static_cast<std::size_t>(side) / 8 + 3;
}

// The earlier row with the same cells, or k itself.
int32_t patternRowOf(const RowMasks& masks, int32_t k)
{
    for (int32_t other = 0; other < k; ++other) {
        if (masks.bits[other] == masks.bits[k]) {
            return other;
        }
    }
    return k;
}

// The pattern rows a factored plan computes: patterns of more than one copy,
// that is of more than one run or of one run longer than the longest level.
std::size_t patternRowsFor(const StructElement& element, const RowMasks& masks, int32_t levels)
{
    std::size_t rows = 0;
    for (int32_t k = 0; k < element.side; ++k) {
        const uint32_t bits = masks.bits[k];
        if (bits == 0 || patternRowOf(masks, k) != k) {
            continue;
        }
        const int32_t runs = __builtin_popcount(bits & ~(bits << 1));
        const int32_t length = __builtin_popcount(bits);
        rows += (runs > 1 || piecesOf(length, levels - 1) > 1) ? 1 : 0;
    }
    return rows;
}

// How a plan is laid out: levels, run copies, pattern rows.
struct Shape {
    RowMasks masks;
    bool hasMasks = false;
    int32_t levels = 1;
    std::size_t terms = 0;
    std::size_t patternRows = 0;
    bool factored = false;
};

Shape unfactoredShape(const StructElement& element, const Shape& full, int32_t levels)
{
    Shape shape;
    shape.masks = full.masks;
    shape.hasMasks = full.hasMasks;
    shape.levels = levels;
    shape.terms = termCountFor(element, shape.hasMasks ? &shape.masks : nullptr, levels);
    return shape;
}

// The layout for full speed.
Shape fullShape(const StructElement& element, int32_t width)
{
    Shape shape;
    if (element.side <= LARGEST_FACTORED_SIDE) {
        shape.masks = rowMasksOf(element);
        shape.hasMasks = true;
    }
    const RowMasks* masks = shape.hasMasks ? &shape.masks : nullptr;
    shape.levels = fullLevelsOf(element, masks);
    shape.terms = termCountFor(element, masks, shape.levels);
    if (shape.hasMasks) {
        shape.patternRows = patternRowsFor(element, shape.masks, shape.levels);
        shape.factored = shape.patternRows * static_cast<std::size_t>(width) * (ringGroupsFor(element.side) + 1) <=
                         LARGEST_PATTERN_BYTES;
    }
    if (!shape.factored) {
        shape.patternRows = 0;
    }
    return shape;
}

// Terms, patterns and their uses, slot pointers, ring, outside group and
// accumulator, with room to align the start.
std::size_t workspaceFor(const StructElement& element, int32_t width, const Shape& shape)
{
    const std::size_t rowLength = rowLengthFor(width, element.side, element.side);
    const std::size_t ringGroups = ringGroupsFor(element.side);
    const std::size_t side = static_cast<std::size_t>(element.side);
    const std::size_t slotBytes =
        static_cast<std::size_t>(shape.levels) * rowLength + shape.patternRows * static_cast<std::size_t>(width);
    return WORKSPACE_ALIGNMENT + alignUp(shape.terms * sizeof(Term)) +
           (shape.factored ? alignUp(side * sizeof(Pattern)) + alignUp(side * sizeof(RowUse)) : 0) +
           alignUp(ringGroups * sizeof(const uint8_t*)) + (ringGroups + 1) * slotBytes +
           static_cast<std::size_t>(width);
}

// Small rasters are packed whole, every pass then a single loop over all
// groups; larger ones go through the ring, which stays in the cache.
constexpr std::size_t LARGEST_WHOLE_BYTES = 256 * 1024;

// The whole-raster layout: terms, patterns and their uses, every level and
// pattern row over all groups with outside groups around, and the
// accumulator.
std::size_t wholeWorkspaceFor(const StructElement& element, int32_t width, int32_t height, const Shape& shape)
{
    const std::size_t rowLength = rowLengthFor(width, element.side, element.side);
    const std::size_t groups = (static_cast<std::size_t>(height) + 7) / 8;
    const std::size_t totalGroups = groups + 2 * ringGroupsFor(element.side) + 1;
    const std::size_t side = static_cast<std::size_t>(element.side);
    return WORKSPACE_ALIGNMENT + alignUp(shape.terms * sizeof(Term)) +
           (shape.factored ? alignUp(side * sizeof(Pattern)) + alignUp(side * sizeof(RowUse)) : 0) +
           (static_cast<std::size_t>(shape.levels) + shape.patternRows) * totalGroups * rowLength + groups * rowLength;
}

// The storage a raster routine takes: whole when that is small, else the
// ring.
std::size_t routineWorkspaceFor(const StructElement& element, int32_t width, int32_t height, const Shape& shape)
{
    const std::size_t whole = wholeWorkspaceFor(element, width, height, shape);
    return whole <= LARGEST_WHOLE_BYTES ? whole : workspaceFor(element, width, shape);
}

constexpr uint8_t outsideValue(DarkOperation operation)
{
    return operation == DarkOperation::ERODE_CLIPPED ? 0xFF : 0x00;
}

// Lays out the workspace and the terms; false when it is too small for even
// one level.
bool makePlan(Plan& plan, DarkOperation operation, const StructElement& element, int32_t width, int32_t height,
              uint8_t* workspace, std::size_t workspaceBytes, const Shape& full)
{
    Shape shape = full;
    const std::size_t wholeBytes = wholeWorkspaceFor(element, width, height, full);
    const bool whole = wholeBytes <= workspaceBytes && wholeBytes <= LARGEST_WHOLE_BYTES;
    if (!whole && workspaceFor(element, width, shape) > workspaceBytes) {
        shape = unfactoredShape(element, full, full.levels);
        while (shape.levels > 1 && workspaceFor(element, width, shape) > workspaceBytes) {
            shape = unfactoredShape(element, full, shape.levels - 1);
        }
        if (workspaceFor(element, width, shape) > workspaceBytes) {
            return false;
        }
    }
    const int32_t levels = shape.levels;
    const bool factored = shape.factored;
    const int32_t side = element.side;
    const int32_t h = side / 2;
    const bool stamp = operation == DarkOperation::STAMP;

    uint8_t* base = workspace + (WORKSPACE_ALIGNMENT - reinterpret_cast<uintptr_t>(workspace) % WORKSPACE_ALIGNMENT) %
                                    WORKSPACE_ALIGNMENT;
    Term* terms = reinterpret_cast<Term*>(base);
    int32_t count = 0;
    int32_t dyLo = 0;
    int32_t dyHi = 0;
    int32_t margin = 0;
    const int32_t maxLevel = levels - 1;
    forEachRun(element, shape.hasMasks ? &shape.masks : nullptr, [&](int32_t k, int32_t first, int32_t last) {
        const int32_t length = last - first + 1;
        const int32_t level = std::min(levelOf(length), maxLevel);
        const int32_t piece = int32_t{1} << level;
        // The stamp paints the element as placed: the pixel is dark when a
        // source pixel a cell back from it is, so rows and runs are mirrored.
        const int32_t dy = stamp ? h - k : k - h;
        const int32_t start = stamp ? h - last : first - h;
        dyLo = std::min(dyLo, dy);
        dyHi = std::max(dyHi, dy);
        margin = std::max(margin, -start);
        for (int32_t offset = 0; offset + piece < length; offset += piece) {
            terms[count++] = {dy, start + offset, level, 0, 0, 0, 0};
        }
        terms[count++] = {dy, start + length - piece, level, 0, 0, 0, 0};
    });

    plan.operation = operation;
    plan.margin = margin;
    plan.rowLength = rowLengthFor(width, side, margin);
    plan.levels = levels;
    plan.groups = (height + 7) / 8;
    plan.groupLo = floorDiv8(dyLo);
    plan.groupHi = floorDiv8(dyHi) + 1;
    plan.ringGroups = plan.groupHi - plan.groupLo + 1;
    plan.rowLo = stamp ? h : 0;
    plan.rowHi = stamp ? std::max(height - h, h) : height;
    plan.colLo = stamp ? h : 0;
    plan.colHi = stamp ? std::max(width - h, h) : width;
    plan.whole = whole;
    // Outside groups before the raster's and after them, as far as terms reach.
    plan.padGroups = -plan.groupLo;
    const std::size_t totalGroups = static_cast<std::size_t>(plan.groups) + static_cast<std::size_t>(plan.padGroups) +
                                    static_cast<std::size_t>(plan.groupHi) + 1;
    plan.levelStride = whole ? totalGroups * plan.rowLength : plan.rowLength;
    for (int32_t t = 0; t < count; ++t) {
        Term& term = terms[t];
        term.slot = floorDiv8(term.dy) - plan.groupLo;
        term.shift = term.dy - 8 * floorDiv8(term.dy);
        term.offset =
            static_cast<std::ptrdiff_t>(term.level) * static_cast<std::ptrdiff_t>(plan.levelStride) + margin + term.dx;
        term.reach = static_cast<std::ptrdiff_t>(plan.padGroups + floorDiv8(term.dy)) *
                     static_cast<std::ptrdiff_t>(plan.rowLength);
    }
    plan.terms = terms;
    plan.termCount = count;
    plan.factored = factored;
    const std::size_t rowLength = plan.rowLength;
    std::size_t slotBytes = static_cast<std::size_t>(levels) * rowLength;
    uint8_t* next = base + alignUp(shape.terms * sizeof(Term));
    plan.patternCount = 0;
    plan.patternRows = 0;
    plan.useCount = 0;
    if (factored) {
        // Terms come row by row; a row's pattern is its first row with the
        // same cells, whose terms it shares.
        Pattern* patterns = reinterpret_cast<Pattern*>(next);
        next += alignUp(static_cast<std::size_t>(side) * sizeof(Pattern));
        RowUse* uses = reinterpret_cast<RowUse*>(next);
        next += alignUp(static_cast<std::size_t>(side) * sizeof(RowUse));
        int32_t patternOfRow[LARGEST_FACTORED_SIDE];
        const RowMasks& masks = shape.masks;
        int32_t computedRows = 0;
        int32_t t = 0;
        for (int32_t k = 0; k < side; ++k) {
            if (masks.bits[k] == 0) {
                continue;
            }
            const int32_t firstTerm = t;
            while (t < count && terms[t].dy == terms[firstTerm].dy) {
                ++t;
            }
            const int32_t same = patternRowOf(masks, k);
            if (same == k) {
                Pattern& pattern = patterns[plan.patternCount];
                pattern.firstTerm = firstTerm;
                pattern.termCount = t - firstTerm;
                if (pattern.termCount == 1) {
                    pattern.offset = terms[firstTerm].offset;
                } else if (whole) {
                    pattern.offset = static_cast<std::ptrdiff_t>(levels + computedRows) *
                                     static_cast<std::ptrdiff_t>(plan.levelStride);
                    ++computedRows;
                } else {
                    pattern.offset = static_cast<std::ptrdiff_t>(slotBytes) +
                                     static_cast<std::ptrdiff_t>(computedRows) * static_cast<std::ptrdiff_t>(width);
                    ++computedRows;
                }
                patternOfRow[k] = plan.patternCount++;
            } else {
                patternOfRow[k] = patternOfRow[same];
            }
            const int32_t dy = terms[firstTerm].dy;
            uses[plan.useCount++] = {patternOfRow[k], floorDiv8(dy) - plan.groupLo, dy - 8 * floorDiv8(dy),
                                     terms[firstTerm].reach};
        }
        slotBytes += static_cast<std::size_t>(computedRows) * static_cast<std::size_t>(width);
        plan.patternRows = computedRows;
        plan.patterns = patterns;
        plan.uses = uses;
    }
    if (whole) {
        // Levels, then pattern rows, over all groups; then the accumulator.
        plan.slotBytes = 0;
        plan.slots = nullptr;
        plan.ring = next;
        plan.padRow = nullptr;
        plan.acc = next +
                   (static_cast<std::size_t>(levels) + static_cast<std::size_t>(plan.patternRows)) * plan.levelStride;
        return true;
    }
    plan.slotBytes = slotBytes;
    uint8_t* slots = next;
    plan.slots = reinterpret_cast<const uint8_t**>(slots);
    plan.ring = slots + alignUp(static_cast<std::size_t>(plan.ringGroups) * sizeof(const uint8_t*));
    plan.padRow = plan.ring + static_cast<std::size_t>(plan.ringGroups) * slotBytes;
    plan.acc = plan.padRow + slotBytes;
    return true;
}

template <bool AND>
RAVKACAP_ALWAYS_INLINE uint8_t combine(uint8_t a, uint8_t b)
{
    return AND ? static_cast<uint8_t>(a & b) : static_cast<uint8_t>(a | b);
}

// acc[x] AND (OR)= the column x of two stacked groups seen SHIFT rows down:
// the top 8 - SHIFT bits of upper and the low SHIFT bits of lower. The shift
// is a constant so that the byte shifts stay byte-wide vector shifts.
template <bool AND, int SHIFT>
RAVKACAP_ALWAYS_INLINE void combineRowsBy(uint8_t* __restrict acc, const uint8_t* __restrict upper,
                                          const uint8_t* __restrict lower, int32_t count)
{
    if constexpr (SHIFT == 0) {
        for (int32_t x = 0; x < count; ++x) {
            acc[x] = combine<AND>(acc[x], upper[x]);
        }
    } else {
        for (int32_t x = 0; x < count; ++x) {
            const uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(upper[x] >> SHIFT) |
                                                   static_cast<uint8_t>(lower[x] << (8 - SHIFT)));
            acc[x] = combine<AND>(acc[x], v);
        }
    }
}

template <bool AND>
RAVKACAP_ALWAYS_INLINE void combineRows(uint8_t* __restrict acc, const uint8_t* __restrict upper,
                                        const uint8_t* __restrict lower, int32_t count, int32_t shift)
{
    switch (shift) {
    case 0:
        combineRowsBy<AND, 0>(acc, upper, lower, count);
        break;
    case 1:
        combineRowsBy<AND, 1>(acc, upper, lower, count);
        break;
    case 2:
        combineRowsBy<AND, 2>(acc, upper, lower, count);
        break;
    case 3:
        combineRowsBy<AND, 3>(acc, upper, lower, count);
        break;
    case 4:
        combineRowsBy<AND, 4>(acc, upper, lower, count);
        break;
    case 5:
        combineRowsBy<AND, 5>(acc, upper, lower, count);
        break;
    case 6:
        combineRowsBy<AND, 6>(acc, upper, lower, count);
        break;
    default:
        combineRowsBy<AND, 7>(acc, upper, lower, count);
        break;
    }
}

// Eight rows into one packed group row (its content part): rows outside
// rowLo..rowHi and columns outside colLo..colHi take the outside value.
RAVKACAP_ALWAYS_INLINE void packGroup(uint8_t* __restrict packed, const uint8_t* src, int32_t width, int32_t height,
                                      int32_t group, const Plan& plan, uint8_t outside)
{
    std::memset(packed, outside, static_cast<std::size_t>(plan.margin) + static_cast<std::size_t>(width));
    uint8_t* content = packed + plan.margin;
    const int32_t first = group * 8;
    const int32_t lo = std::min(plan.colLo, width);
    const int32_t hi = std::max(std::min(plan.colHi, width), lo);
    if (first >= plan.rowLo && first + 8 <= plan.rowHi && first + 8 <= height) {
        // The whole row, whose length the vector loop handles best, then
        // the columns left out.
        const uint8_t* r[8];
        for (int32_t b = 0; b < 8; ++b) {
            r[b] = src + static_cast<std::size_t>(first + b) * static_cast<std::size_t>(width);
        }
        for (int32_t x = 0; x < width; ++x) {
            content[x] = static_cast<uint8_t>((r[0][x] == DARK ? 0x01 : 0) | (r[1][x] == DARK ? 0x02 : 0) |
                                              (r[2][x] == DARK ? 0x04 : 0) | (r[3][x] == DARK ? 0x08 : 0) |
                                              (r[4][x] == DARK ? 0x10 : 0) | (r[5][x] == DARK ? 0x20 : 0) |
                                              (r[6][x] == DARK ? 0x40 : 0) | (r[7][x] == DARK ? 0x80 : 0));
        }
        std::memset(content, outside, static_cast<std::size_t>(lo));
        std::memset(content + hi, outside, static_cast<std::size_t>(width - hi));
        return;
    }
    for (int32_t b = 0; b < 8; ++b) {
        const int32_t y = first + b;
        if (y < plan.rowLo || y >= plan.rowHi || y >= height) {
            continue;
        }
        const uint8_t* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        const uint8_t bit = static_cast<uint8_t>(1u << b);
        const uint8_t keep = static_cast<uint8_t>(~bit);
        for (int32_t x = lo; x < hi; ++x) {
            content[x] = static_cast<uint8_t>((content[x] & keep) | (row[x] == DARK ? bit : 0));
        }
    }
}

// The output pixel from the source pixel and the packed result: for
// erosions the dark pixels to whiten, for the dilation the pixels a dark
// pixel reaches, for the stamp the stamped pixels.
template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE uint8_t outputPixel(uint8_t source, uint8_t mask)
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

// A whole group in one pass: eight rows in, eight rows out.
template <DarkOperation OP, bool IN_PLACE>
RAVKACAP_ALWAYS_INLINE void unpackWholeGroup(const uint8_t* __restrict result, const uint8_t* src, uint8_t* out,
                                             int32_t width)
{
    const std::size_t stride = static_cast<std::size_t>(width);
    const uint8_t* s0 = src;
    const uint8_t* s1 = s0 + stride;
    const uint8_t* s2 = s1 + stride;
    const uint8_t* s3 = s2 + stride;
    const uint8_t* s4 = s3 + stride;
    const uint8_t* s5 = s4 + stride;
    const uint8_t* s6 = s5 + stride;
    const uint8_t* s7 = s6 + stride;
    uint8_t* o0 = out;
    uint8_t* o1 = o0 + stride;
    uint8_t* o2 = o1 + stride;
    uint8_t* o3 = o2 + stride;
    uint8_t* o4 = o3 + stride;
    uint8_t* o5 = o4 + stride;
    uint8_t* o6 = o5 + stride;
    uint8_t* o7 = o6 + stride;
    const auto maskOf = [](uint8_t packed, uint8_t bit) -> uint8_t { return (packed & bit) == bit ? 0xFF : 0x00; };
    // The eight rows are distinct and src is out or apart from it.
    if constexpr (IN_PLACE) {
        RAVKACAP_INDEPENDENT_ITERATIONS
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t r = result[x];
            o0[x] = outputPixel<OP>(o0[x], maskOf(r, 0x01));
            o1[x] = outputPixel<OP>(o1[x], maskOf(r, 0x02));
            o2[x] = outputPixel<OP>(o2[x], maskOf(r, 0x04));
            o3[x] = outputPixel<OP>(o3[x], maskOf(r, 0x08));
            o4[x] = outputPixel<OP>(o4[x], maskOf(r, 0x10));
            o5[x] = outputPixel<OP>(o5[x], maskOf(r, 0x20));
            o6[x] = outputPixel<OP>(o6[x], maskOf(r, 0x40));
            o7[x] = outputPixel<OP>(o7[x], maskOf(r, 0x80));
        }
    } else {
        RAVKACAP_INDEPENDENT_ITERATIONS
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t r = result[x];
            o0[x] = outputPixel<OP>(s0[x], maskOf(r, 0x01));
            o1[x] = outputPixel<OP>(s1[x], maskOf(r, 0x02));
            o2[x] = outputPixel<OP>(s2[x], maskOf(r, 0x04));
            o3[x] = outputPixel<OP>(s3[x], maskOf(r, 0x08));
            o4[x] = outputPixel<OP>(s4[x], maskOf(r, 0x10));
            o5[x] = outputPixel<OP>(s5[x], maskOf(r, 0x20));
            o6[x] = outputPixel<OP>(s6[x], maskOf(r, 0x40));
            o7[x] = outputPixel<OP>(s7[x], maskOf(r, 0x80));
        }
    }
}

template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE void unpackGroup(const uint8_t* __restrict result, const uint8_t* src, uint8_t* out,
                                        int32_t width, int32_t height, int32_t group)
{
    const int32_t first = group * 8;
    if (first + 8 <= height) {
        const std::size_t offset = static_cast<std::size_t>(first) * static_cast<std::size_t>(width);
        if (src == out) {
            unpackWholeGroup<OP, true>(result, out + offset, out + offset, width);
        } else {
            unpackWholeGroup<OP, false>(result, src + offset, out + offset, width);
        }
        return;
    }
    for (int32_t b = 0; b < 8 && first + b < height; ++b) {
        const std::size_t offset = static_cast<std::size_t>(first + b) * static_cast<std::size_t>(width);
        // A compare with the row's bit, not a shift by it: a byte-wide vector
        // compare gives the mask at once.
        const uint8_t bit = static_cast<uint8_t>(1u << b);
        if (src == out) {
            uint8_t* pixels = out + offset;
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t mask = (result[x] & bit) == bit ? 0xFF : 0x00;
                pixels[x] = outputPixel<OP>(pixels[x], mask);
            }
        } else {
            const uint8_t* __restrict from = src + offset;
            uint8_t* __restrict to = out + offset;
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t mask = (result[x] & bit) == bit ? 0xFF : 0x00;
                to[x] = outputPixel<OP>(from[x], mask);
            }
        }
    }
}

// Group by group; source group g is packed (with its levels) once, into slot
// g mod ringGroups, no later than output group g is written, so src may be
// out.
template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE void runPackedGroups(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width,
                                            int32_t height)
{
    constexpr bool AND = OP == DarkOperation::ERODE || OP == DarkOperation::ERODE_CLIPPED;
    constexpr uint8_t outside = outsideValue(OP);
    const std::size_t rowLength = plan.rowLength;
    const std::size_t slotBytes = plan.slotBytes;
    const std::size_t contentEnd = static_cast<std::size_t>(plan.margin) + static_cast<std::size_t>(width);
    uint8_t* acc = plan.acc;
    // The ring's margins after the last column are never written again.
    std::memset(plan.ring, outside, static_cast<std::size_t>(plan.ringGroups + 1) * slotBytes);
    const auto levelRow = [&](int32_t g, int32_t level) -> const uint8_t* {
        if (g < 0 || g >= plan.groups) {
            return plan.padRow;
        }
        return plan.ring + static_cast<std::size_t>(g % plan.ringGroups) * slotBytes +
               static_cast<std::size_t>(level) * rowLength;
    };

    int32_t nextGroup = 0;
    for (int32_t group = 0; group < plan.groups; ++group) {
        const int32_t lastNeeded = std::min(group + plan.groupHi, plan.groups - 1);
        for (; nextGroup <= lastNeeded; ++nextGroup) {
            uint8_t* level0 = plan.ring + static_cast<std::size_t>(nextGroup % plan.ringGroups) * slotBytes;
            packGroup(level0, src, width, height, nextGroup, plan, outside);
            for (int32_t j = 1; j < plan.levels; ++j) {
                uint8_t* level = level0 + static_cast<std::size_t>(j) * rowLength;
                const uint8_t* previous = level - rowLength;
                const std::size_t step = std::size_t{1} << (j - 1);
                for (std::size_t x = 0; x < contentEnd; ++x) {
                    level[x] = combine<AND>(previous[x], previous[x + step]);
                }
            }
            for (int32_t p = 0; p < plan.patternCount; ++p) {
                const Pattern& pattern = plan.patterns[p];
                if (pattern.termCount == 1) {
                    continue;
                }
                uint8_t* __restrict row = level0 + pattern.offset;
                const uint8_t* a = level0 + plan.terms[pattern.firstTerm].offset;
                const uint8_t* b = level0 + plan.terms[pattern.firstTerm + 1].offset;
                for (int32_t x = 0; x < width; ++x) {
                    row[x] = combine<AND>(a[x], b[x]);
                }
                for (int32_t t = 2; t < pattern.termCount; ++t) {
                    const uint8_t* c = level0 + plan.terms[pattern.firstTerm + t].offset;
                    for (int32_t x = 0; x < width; ++x) {
                        row[x] = combine<AND>(row[x], c[x]);
                    }
                }
            }
        }

        // The slots of the groups the terms reach from this one.
        const uint8_t** slots = plan.slots;
        for (int32_t i = 0; i < plan.ringGroups; ++i) {
            slots[i] = levelRow(group + plan.groupLo + i, 0);
        }
        std::memset(acc, AND ? 0xFF : 0x00, static_cast<std::size_t>(width));
        if (plan.factored) {
            for (int32_t u = 0; u < plan.useCount; ++u) {
                const RowUse& use = plan.uses[u];
                const std::ptrdiff_t offset = plan.patterns[use.pattern].offset;
                combineRows<AND>(acc, slots[use.slot] + offset, slots[use.slot + 1] + offset, width, use.shift);
            }
        } else {
            for (int32_t t = 0; t < plan.termCount; ++t) {
                const Term& term = plan.terms[t];
                const uint8_t* upper = slots[term.slot] + term.offset;
                const uint8_t* lower = slots[term.slot + 1] + term.offset;
                combineRows<AND>(acc, upper, lower, width, term.shift);
            }
        }
        if constexpr (AND) {
            // Dark pixels whose element did not stay on dark pixels.
            const uint8_t* __restrict dark = levelRow(group, 0) + plan.margin;
            for (int32_t x = 0; x < width; ++x) {
                acc[x] = static_cast<uint8_t>(dark[x] & ~acc[x]);
            }
        }
        unpackGroup<OP>(acc, src, out, width, height, group);
    }
}

// Every group packed first, then each level, pattern row and term as a
// single pass over all groups (group rows lie one after another, with
// outside groups around them), then every group unpacked.
template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE void runWholeRaster(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width,
                                           int32_t height)
{
    constexpr bool AND = OP == DarkOperation::ERODE || OP == DarkOperation::ERODE_CLIPPED;
    constexpr uint8_t outside = outsideValue(OP);
    const std::size_t rowLength = plan.rowLength;
    const std::size_t stride = plan.levelStride;
    uint8_t* packed = plan.ring;
    // Outside groups and margins; the other levels and the pattern rows are
    // written whole but for their last bytes.
    std::memset(packed, outside, stride);
    const std::size_t firstGroup = static_cast<std::size_t>(plan.padGroups) * rowLength;
    for (int32_t group = 0; group < plan.groups; ++group) {
        packGroup(packed + firstGroup + static_cast<std::size_t>(group) * rowLength, src, width, height, group, plan,
                  outside);
    }
    for (int32_t j = 1; j < plan.levels; ++j) {
        uint8_t* __restrict level = packed + static_cast<std::size_t>(j) * stride;
        const uint8_t* __restrict previous = level - stride;
        const std::size_t step = std::size_t{1} << (j - 1);
        for (std::size_t i = 0; i + step < stride; ++i) {
            level[i] = combine<AND>(previous[i], previous[i + step]);
        }
        std::memset(level + (stride - step), outside, step);
    }
    // Pattern rows are read up to one group row short of the end.
    const std::size_t patternLength = stride - rowLength;
    for (int32_t p = 0; p < plan.patternCount; ++p) {
        const Pattern& pattern = plan.patterns[p];
        if (pattern.termCount == 1) {
            continue;
        }
        uint8_t* __restrict row = packed + pattern.offset;
        const uint8_t* __restrict a = packed + plan.terms[pattern.firstTerm].offset;
        const uint8_t* __restrict b = packed + plan.terms[pattern.firstTerm + 1].offset;
        for (std::size_t i = 0; i < patternLength; ++i) {
            row[i] = combine<AND>(a[i], b[i]);
        }
        std::memset(row + patternLength, outside, rowLength);
        for (int32_t t = 2; t < pattern.termCount; ++t) {
            const uint8_t* __restrict c = packed + plan.terms[pattern.firstTerm + t].offset;
            for (std::size_t i = 0; i < patternLength; ++i) {
                row[i] = combine<AND>(row[i], c[i]);
            }
        }
    }

    uint8_t* acc = plan.acc;
    const std::size_t accLength = static_cast<std::size_t>(plan.groups) * rowLength;
    const int32_t count = static_cast<int32_t>(accLength);
    std::memset(acc, AND ? 0xFF : 0x00, accLength);
    if (plan.factored) {
        for (int32_t u = 0; u < plan.useCount; ++u) {
            const RowUse& use = plan.uses[u];
            const uint8_t* upper = packed + plan.patterns[use.pattern].offset + use.reach;
            combineRows<AND>(acc, upper, upper + rowLength, count, use.shift);
        }
    } else {
        for (int32_t t = 0; t < plan.termCount; ++t) {
            const Term& term = plan.terms[t];
            const uint8_t* upper = packed + term.offset + term.reach;
            combineRows<AND>(acc, upper, upper + rowLength, count, term.shift);
        }
    }
    if constexpr (AND) {
        const uint8_t* __restrict dark = packed + firstGroup + plan.margin;
        for (std::size_t i = 0; i < accLength; ++i) {
            acc[i] = static_cast<uint8_t>(dark[i] & ~acc[i]);
        }
    }
    for (int32_t group = 0; group < plan.groups; ++group) {
        unpackGroup<OP>(acc + static_cast<std::size_t>(group) * rowLength, src, out, width, height, group);
    }
}

template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE void runPackedPlan(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width,
                                          int32_t height)
{
    if (plan.whole) {
        runWholeRaster<OP>(plan, src, out, width, height);
    } else {
        runPackedGroups<OP>(plan, src, out, width, height);
    }
}

// One clone per instruction set: every kernel above is inlined into each.
RAVKACAP_ALWAYS_INLINE void runErode(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width, int32_t height)
{
    runPackedPlan<DarkOperation::ERODE>(plan, src, out, width, height);
}

RAVKACAP_ALWAYS_INLINE void runErodeClipped(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width,
                                            int32_t height)
{
    runPackedPlan<DarkOperation::ERODE_CLIPPED>(plan, src, out, width, height);
}

RAVKACAP_ALWAYS_INLINE void runDilate(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width, int32_t height)
{
    runPackedPlan<DarkOperation::DILATE>(plan, src, out, width, height);
}

RAVKACAP_ALWAYS_INLINE void runStamp(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width, int32_t height)
{
    runPackedPlan<DarkOperation::STAMP>(plan, src, out, width, height);
}

void runPacked(const Plan& plan, const uint8_t* src, uint8_t* out, int32_t width, int32_t height)
{
    switch (plan.operation) {
    case DarkOperation::ERODE:
        dispatchKernel<KernelFamily::IMAGING, runErode>(plan, src, out, width, height);
        break;
    case DarkOperation::ERODE_CLIPPED:
        dispatchKernel<KernelFamily::IMAGING, runErodeClipped>(plan, src, out, width, height);
        break;
    case DarkOperation::DILATE:
        dispatchKernel<KernelFamily::IMAGING, runDilate>(plan, src, out, width, height);
        break;
    case DarkOperation::STAMP:
        dispatchKernel<KernelFamily::IMAGING, runStamp>(plan, src, out, width, height);
        break;
    }
}

// --- the 3 x 3 square and cross ---
//
// The two smallest elements, with which the opening residues walk level by
// level, need no packing. Each source row becomes its dark mask (0xFF on a
// dark pixel) and that mask's run over three columns (the AND of a pixel
// and its two neighbours for the erosions, the OR for the dilation and the
// stamp), kept for three rows; an output row is then two combinations down
// the columns and one with its source pixels. The mask has a byte of the
// outside value on either side, so the edge columns need no case of their
// own. A row's mask is made one row ahead of its run: the run's loads, a
// byte off the mask's stores, would otherwise wait for those stores to
// land. Generic vectors of 16 bytes serve the baseline, of 32 AVX2 (and
// AVX-512 in place; see runSmallAvx512); a row's last vector overlaps the
// one before it and is computed before the row is written, so in place it
// still reads the input.

enum class SmallShape : uint8_t { NONE, SQUARE, CROSS };

// Rasters narrower than one vector of the baseline go through the packed
// rows.
constexpr int32_t SMALL_KERNEL_MIN_WIDTH = 16;

SmallShape smallShapeOf(const StructElement& element, int32_t width)
{
    if (element.side != 3 || width < SMALL_KERNEL_MIN_WIDTH) {
        return SmallShape::NONE;
    }
    uint32_t members = 0;
    for (uint32_t i = 0; i < 9; ++i) {
        members |= static_cast<uint32_t>(element.cells[i] != 0) << i;
    }
    if (members == 0x1FF) {
        return SmallShape::SQUARE;
    }
    return members == 0x0BA ? SmallShape::CROSS : SmallShape::NONE;
}

// Each of the four slots holds a mask row (with its margin bytes) and a run
// row; one more row holds the outside value.
std::size_t smallRowStride(int32_t width)
{
    return alignUp(static_cast<std::size_t>(width) + WORKSPACE_ALIGNMENT + 1);
}

std::size_t smallWorkspaceFor(int32_t width)
{
    return WORKSPACE_ALIGNMENT + 9 * smallRowStride(width);
}

struct SmallPlan {
    DarkOperation operation;
    SmallShape shape;
    int32_t width;
    int32_t height;
    std::size_t stride;
    uint8_t* outsideRow;
    uint8_t* slots;
};

SmallPlan makeSmallPlan(DarkOperation operation, SmallShape shape, int32_t width, int32_t height, uint8_t* workspace)
{
    uint8_t* base = workspace + (WORKSPACE_ALIGNMENT - reinterpret_cast<uintptr_t>(workspace) % WORKSPACE_ALIGNMENT) %
                                    WORKSPACE_ALIGNMENT;
    const std::size_t stride = smallRowStride(width);
    return {operation, shape, width, height, stride, base, base + stride};
}

template <std::size_t L>
struct SmallLanes {
    typedef uint8_t Bytes __attribute__((vector_size(L)));
};

template <typename V>
RAVKACAP_ALWAYS_INLINE V loadLanes(const uint8_t* at)
{
    V lanes;
    std::memcpy(&lanes, at, sizeof lanes);
    return lanes;
}

template <typename V>
RAVKACAP_ALWAYS_INLINE void storeLanes(uint8_t* at, V lanes)
{
    std::memcpy(at, &lanes, sizeof lanes);
}

template <typename V>
RAVKACAP_ALWAYS_INLINE V darkLanes(V pixels)
{
    const V dark = {};
    return (V)(pixels == dark);
}

template <bool AND, typename V>
RAVKACAP_ALWAYS_INLINE V combineLanes(V a, V b)
{
    return AND ? (a & b) : (a | b);
}

// A source row's mask and run; the outside row stands for both where the
// row is outside the raster (or, for the stamp, on its border).
struct SmallRow {
    uint8_t* mask;
    uint8_t* run;
};

template <DarkOperation OP>
constexpr bool isErosion()
{
    return OP == DarkOperation::ERODE || OP == DarkOperation::ERODE_CLIPPED;
}

// The slot of a source row, or the outside row where the row is outside the
// raster (or, for the stamp, on its border).
template <DarkOperation OP>
RAVKACAP_ALWAYS_INLINE SmallRow smallRowOf(const SmallPlan& plan, int32_t row)
{
    if (row < 0 || row >= plan.height || (OP == DarkOperation::STAMP && (row == 0 || row == plan.height - 1))) {
        return {plan.outsideRow, plan.outsideRow};
    }
    uint8_t* slot = plan.slots + static_cast<std::size_t>(row & 3) * 2 * plan.stride;
    return {slot + WORKSPACE_ALIGNMENT, slot + plan.stride};
}

// The lanes of the first and the last vector of a row that may hold a dark
// mask byte: for the stamp, all but those on the border columns.
template <typename V>
struct EdgeLanes {
    V first;
    V last;
};

template <typename V, DarkOperation OP>
RAVKACAP_ALWAYS_INLINE EdgeLanes<V> edgeLanesOf(std::size_t width)
{
    constexpr std::size_t L = sizeof(V);
    uint8_t first[L];
    uint8_t last[L];
    for (std::size_t i = 0; i < L; ++i) {
        const std::size_t x = width - L + i;
        const bool stamp = OP == DarkOperation::STAMP;
        first[i] = stamp && (i == 0 || i == width - 1) ? 0x00 : 0xFF;
        last[i] = stamp && (x == 0 || x == width - 1) ? 0x00 : 0xFF;
    }
    return {loadLanes<V>(first), loadLanes<V>(last)};
}

// A row's mask. Its margin bytes are written once, before the first row;
// for the stamp the edge vectors are stored again without the border
// columns.
template <typename V, DarkOperation OP>
RAVKACAP_ALWAYS_INLINE void makeSmallMask(uint8_t* mask, const uint8_t* pixels, std::size_t width,
                                          const EdgeLanes<V>& edges)
{
    constexpr std::size_t L = sizeof(V);
    const std::size_t last = width - L;
    for (std::size_t x = 0; x < last; x += L) {
        storeLanes(mask + x, darkLanes(loadLanes<V>(pixels + x)));
    }
    if constexpr (OP == DarkOperation::STAMP) {
        storeLanes(mask, darkLanes(loadLanes<V>(pixels)) & edges.first);
    }
    storeLanes(mask + last, darkLanes(loadLanes<V>(pixels + last)) & edges.last);
}

template <typename V, DarkOperation OP>
RAVKACAP_ALWAYS_INLINE V runLanes(const SmallRow& row, std::size_t x)
{
    constexpr bool AND = isErosion<OP>();
    const V middle = combineLanes<AND>(loadLanes<V>(row.mask + x - 1), loadLanes<V>(row.mask + x));
    const V run = combineLanes<AND>(middle, loadLanes<V>(row.mask + x + 1));
    storeLanes(row.run + x, run);
    return run;
}

// The output lanes at x of row y from the rows y - 1 to y + 1 (rows[0] to
// rows[2]) and below, the run of row y + 1 there.
template <typename V, DarkOperation OP, SmallShape SHAPE>
RAVKACAP_ALWAYS_INLINE V smallOutput(const SmallRow* rows, V below, const uint8_t* pixels, std::size_t x)
{
    constexpr bool AND = isErosion<OP>();
    V covered = combineLanes<AND>(loadLanes<V>(rows[1].run + x),
                                  SHAPE == SmallShape::SQUARE ? below : loadLanes<V>(rows[2].mask + x));
    covered = combineLanes<AND>(covered, loadLanes<V>((SHAPE == SmallShape::SQUARE ? rows[0].run : rows[0].mask) + x));
    if constexpr (OP == DarkOperation::STAMP) {
        return ~covered;
    } else if constexpr (OP == DarkOperation::DILATE) {
        const V source = loadLanes<V>(pixels + x);
        const V white = (V)(source == static_cast<uint8_t>(WHITE));
        return source & ~(white & covered);
    } else {
        const V source = loadLanes<V>(pixels + x);
        return source | (darkLanes(source) & ~covered);
    }
}

// Output row y, with the run of row y + 1 made in the same pass (RUN: that
// row is inside). Row y + 2's mask is made first: a load a byte off a store
// that has not landed yet waits for it, so each mask is read a row after it
// is written.
template <typename V, DarkOperation OP, SmallShape SHAPE, bool RUN>
RAVKACAP_ALWAYS_INLINE void smallOutputRow(const SmallPlan& plan, const SmallRow* rows, const uint8_t* src,
                                           uint8_t* out, int32_t y, const EdgeLanes<V>& edges)
{
    constexpr std::size_t L = sizeof(V);
    const std::size_t width = static_cast<std::size_t>(plan.width);
    const std::size_t last = width - L;
    const uint8_t* pixels = src + static_cast<std::size_t>(y) * width;
    uint8_t* target = out + static_cast<std::size_t>(y) * width;
    if (rows[3].mask != plan.outsideRow) {
        makeSmallMask<V, OP>(rows[3].mask, pixels + 2 * width, width, edges);
    }
    const V outside = loadLanes<V>(plan.outsideRow);
    const V tail = smallOutput<V, OP, SHAPE>(rows, RUN ? runLanes<V, OP>(rows[2], last) : outside, pixels, last);
    for (std::size_t x = 0; x < last; x += L) {
        const V below = RUN ? runLanes<V, OP>(rows[2], x) : outside;
        storeLanes(target + x, smallOutput<V, OP, SHAPE>(rows, below, pixels, x));
    }
    storeLanes(target + last, tail);
}

template <typename V, DarkOperation OP, SmallShape SHAPE>
RAVKACAP_ALWAYS_INLINE void runSmallRows(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    constexpr std::size_t L = sizeof(V);
    const std::size_t width = static_cast<std::size_t>(plan.width);
    std::memset(plan.outsideRow, outsideValue(OP), plan.stride);
    for (std::size_t slot = 0; slot < 4; ++slot) {
        uint8_t* mask = plan.slots + slot * 2 * plan.stride + WORKSPACE_ALIGNMENT;
        mask[-1] = outsideValue(OP);
        mask[width] = outsideValue(OP);
    }
    const EdgeLanes<V> edges = edgeLanesOf<V, OP>(width);
    // Rows y - 1 to y + 2; row y + 2 takes the slot of row y - 2.
    SmallRow rows[4] = {smallRowOf<OP>(plan, -1), smallRowOf<OP>(plan, 0), smallRowOf<OP>(plan, 1), {}};
    for (int32_t y = 0; y < 2; ++y) {
        if (rows[y + 1].mask != plan.outsideRow) {
            makeSmallMask<V, OP>(rows[y + 1].mask, src + static_cast<std::size_t>(y) * width, width, edges);
        }
    }
    if (rows[1].mask != plan.outsideRow) {
        for (std::size_t x = 0; x < width - L; x += L) {
            runLanes<V, OP>(rows[1], x);
        }
        runLanes<V, OP>(rows[1], width - L);
    }
    for (int32_t y = 0; y < plan.height; ++y) {
        rows[3] = smallRowOf<OP>(plan, y + 2);
        if (rows[2].mask != plan.outsideRow) {
            smallOutputRow<V, OP, SHAPE, true>(plan, rows, src, out, y, edges);
        } else {
            smallOutputRow<V, OP, SHAPE, false>(plan, rows, src, out, y, edges);
        }
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = rows[3];
    }
}

// --- into a separate raster: strips of columns ---
//
// With the output apart from the source, nothing needs keeping: a strip of
// one vector's columns walks down a band of rows with the runs and masks of
// three rows in registers, each source row loaded three times (a column
// before, on, and after the strip), so a row costs three loads and a store.
// The edge columns take the outside value by a shift of the lanes; bands
// keep the source rows they read in the first-level cache.

constexpr int32_t SMALL_BAND_BYTES = 16 * 1024;
constexpr int32_t SMALL_BAND_MOST_ROWS = 64;
constexpr int32_t SMALL_BAND_LEAST_ROWS = 8;

// lane i of the result is lanes[i - 1], lane 0 fill's.
template <typename V, std::size_t... I>
RAVKACAP_ALWAYS_INLINE V lanesMovedUp(V lanes, V fill, std::index_sequence<I...>)
{
    return __builtin_shufflevector(lanes, fill, (I == 0 ? sizeof(V) : I - 1)...);
}

// lane i of the result is lanes[i + 1], the last lane fill's.
template <typename V, std::size_t... I>
RAVKACAP_ALWAYS_INLINE V lanesMovedDown(V lanes, V fill, std::index_sequence<I...>)
{
    return __builtin_shufflevector(lanes, fill, (I + 1 == sizeof(V) ? sizeof(V) : I + 1)...);
}

template <typename V>
struct StripRow {
    V run;
    V mask;
    V pixels;
};

// For the stamp, the lanes of the masks at, before and after the strip's
// columns that lie off the border columns.
template <typename V>
struct StripLanes {
    V outside;
    V on;
    V before;
    V after;
};

template <typename V, DarkOperation OP>
RAVKACAP_ALWAYS_INLINE StripLanes<V> stripLanesOf(const SmallPlan& plan, std::size_t x)
{
    constexpr std::size_t L = sizeof(V);
    uint8_t lanes[4][L];
    const int64_t width = plan.width;
    const auto inside = [width](int64_t column) -> uint8_t {
        return OP != DarkOperation::STAMP || (column != 0 && column != width - 1) ? 0xFF : 0x00;
    };
    for (std::size_t i = 0; i < L; ++i) {
        const int64_t column = static_cast<int64_t>(x + i);
        lanes[0][i] = outsideValue(OP);
        lanes[1][i] = inside(column);
        lanes[2][i] = inside(column - 1);
        lanes[3][i] = inside(column + 1);
    }
    return {loadLanes<V>(lanes[0]), loadLanes<V>(lanes[1]), loadLanes<V>(lanes[2]), loadLanes<V>(lanes[3])};
}

// Source row r at the strip: FIRST when the strip starts at column 0, LAST
// when it ends at the last column, BORDER when the stamp's masks must leave
// out a border column at, before or after its columns.
template <typename V, DarkOperation OP, bool FIRST, bool LAST, bool BORDER>
RAVKACAP_ALWAYS_INLINE StripRow<V> stripRowOf(const SmallPlan& plan, const uint8_t* src, int32_t r, std::size_t x,
                                              const StripLanes<V>& lanes)
{
    constexpr bool AND = isErosion<OP>();
    constexpr bool STAMP = OP == DarkOperation::STAMP;
    using Lanes = std::make_index_sequence<sizeof(V)>;
    if (r < 0 || r >= plan.height || (STAMP && (r == 0 || r == plan.height - 1))) {
        return {lanes.outside, lanes.outside, lanes.outside};
    }
    const uint8_t* at = src + static_cast<std::size_t>(r) * static_cast<std::size_t>(plan.width) + x;
    const V pixels = loadLanes<V>(at);
    V mask = darkLanes(pixels);
    if constexpr (STAMP && BORDER) {
        mask &= lanes.on;
    }
    V before;
    if constexpr (FIRST) {
        before = lanesMovedUp(mask, lanes.outside, Lanes{});
    } else {
        before = darkLanes(loadLanes<V>(at - 1));
        if constexpr (STAMP && BORDER) {
            before &= lanes.before;
        }
    }
    V after;
    if constexpr (LAST) {
        after = lanesMovedDown(mask, lanes.outside, Lanes{});
    } else {
        after = darkLanes(loadLanes<V>(at + 1));
        if constexpr (STAMP && BORDER) {
            after &= lanes.after;
        }
    }
    return {combineLanes<AND>(combineLanes<AND>(before, mask), after), mask, pixels};
}

template <typename V, DarkOperation OP, SmallShape SHAPE, bool FIRST, bool LAST, bool BORDER = true>
RAVKACAP_ALWAYS_INLINE void runSmallStrip(const SmallPlan& plan, const uint8_t* src, uint8_t* out, std::size_t x,
                                          int32_t firstRow, int32_t endRow)
{
    constexpr bool AND = isErosion<OP>();
    const std::size_t width = static_cast<std::size_t>(plan.width);
    const StripLanes<V> lanes = stripLanesOf<V, OP>(plan, x);
    StripRow<V> above = stripRowOf<V, OP, FIRST, LAST, BORDER>(plan, src, firstRow - 1, x, lanes);
    StripRow<V> row = stripRowOf<V, OP, FIRST, LAST, BORDER>(plan, src, firstRow, x, lanes);
    for (int32_t y = firstRow; y < endRow; ++y) {
        const StripRow<V> below = stripRowOf<V, OP, FIRST, LAST, BORDER>(plan, src, y + 1, x, lanes);
        const V covered = SHAPE == SmallShape::SQUARE
                              ? combineLanes<AND>(combineLanes<AND>(above.run, row.run), below.run)
                              : combineLanes<AND>(combineLanes<AND>(above.mask, row.run), below.mask);
        V result;
        if constexpr (OP == DarkOperation::STAMP) {
            result = ~covered;
        } else if constexpr (OP == DarkOperation::DILATE) {
            const V white = (V)(row.pixels == static_cast<uint8_t>(WHITE));
            result = row.pixels & ~(white & covered);
        } else {
            result = row.pixels | (row.mask & ~covered);
        }
        storeLanes(out + static_cast<std::size_t>(y) * width + x, result);
        above = row;
        row = below;
    }
}

template <typename V, DarkOperation OP, SmallShape SHAPE>
RAVKACAP_ALWAYS_INLINE void runSmallStrips(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    constexpr std::size_t L = sizeof(V);
    const std::size_t last = static_cast<std::size_t>(plan.width) - L;
    const int32_t bandRows = std::clamp(SMALL_BAND_BYTES / plan.width, SMALL_BAND_LEAST_ROWS, SMALL_BAND_MOST_ROWS);
    for (int32_t first = 0; first < plan.height; first += bandRows) {
        const int32_t end = std::min(plan.height, first + bandRows);
        if (last == 0) {
            runSmallStrip<V, OP, SHAPE, true, true>(plan, src, out, 0, first, end);
            continue;
        }
        runSmallStrip<V, OP, SHAPE, true, false>(plan, src, out, 0, first, end);
        // The middle strips leave the stamp's border columns in: column 0
        // lies before none of them, and the last column reaches only the
        // two output columns at and before it, which the last strip writes
        // again after them.
        for (std::size_t x = L; x < last; x += L) {
            runSmallStrip<V, OP, SHAPE, false, false, false>(plan, src, out, x, first, end);
        }
        runSmallStrip<V, OP, SHAPE, false, true>(plan, src, out, last, first, end);
    }
}

// Into a separate raster by strips, in place by rows.
template <typename V, DarkOperation OP, SmallShape SHAPE>
RAVKACAP_ALWAYS_INLINE void runSmallOperation(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    if (src == out) {
        runSmallRows<V, OP, SHAPE>(plan, src, out);
    } else {
        runSmallStrips<V, OP, SHAPE>(plan, src, out);
    }
}

template <std::size_t L, SmallShape SHAPE>
RAVKACAP_ALWAYS_INLINE void runSmallShape(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    using V = typename SmallLanes<L>::Bytes;
    switch (plan.operation) {
    case DarkOperation::ERODE:
        runSmallOperation<V, DarkOperation::ERODE, SHAPE>(plan, src, out);
        break;
    case DarkOperation::ERODE_CLIPPED:
        runSmallOperation<V, DarkOperation::ERODE_CLIPPED, SHAPE>(plan, src, out);
        break;
    case DarkOperation::DILATE:
        runSmallOperation<V, DarkOperation::DILATE, SHAPE>(plan, src, out);
        break;
    case DarkOperation::STAMP:
        runSmallOperation<V, DarkOperation::STAMP, SHAPE>(plan, src, out);
        break;
    }
}

template <std::size_t L>
RAVKACAP_ALWAYS_INLINE void runSmallWith(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    if (plan.shape == SmallShape::SQUARE) {
        runSmallShape<L, SmallShape::SQUARE>(plan, src, out);
    } else {
        runSmallShape<L, SmallShape::CROSS>(plan, src, out);
    }
}

RAVKACAP_ALWAYS_INLINE void runSmallBaseline(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    runSmallWith<16>(plan, src, out);
}

// Rows narrower than 32 bytes take the baseline's vectors here too.
RAVKACAP_ALWAYS_INLINE void runSmallAvx2(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    if (plan.width < 32) {
        runSmallWith<16>(plan, src, out);
    } else {
        runSmallWith<32>(plan, src, out);
    }
}

// Strips of 64 bytes into a separate raster. Rows narrower than that, and
// in place, take AVX2's vectors: the row kernel's loads a byte off its
// mask rows split a cache line at every vector of 64 and come out slower.
RAVKACAP_ALWAYS_INLINE void runSmallAvx512(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    if (plan.width < 64 || src == out) {
        runSmallAvx2(plan, src, out);
    } else {
        runSmallWith<64>(plan, src, out);
    }
}

void runSmall(const SmallPlan& plan, const uint8_t* src, uint8_t* out)
{
    dispatchKernel<KernelFamily::IMAGING, runSmallBaseline, runSmallAvx2, runSmallAvx512>(plan, src, out);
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
    // Small rasters work from the stack; larger ones take their storage from
    // the heap.
    const SmallShape small = smallShapeOf(element, width);
    const Shape shape = small == SmallShape::NONE ? fullShape(element, width) : Shape{};
    const std::size_t bytes =
        small == SmallShape::NONE ? routineWorkspaceFor(element, width, height, shape) : smallWorkspaceFor(width);
    alignas(WORKSPACE_ALIGNMENT) uint8_t stackWorkspace[STACK_WORKSPACE_BYTES];
    std::unique_ptr<uint8_t[]> heapWorkspace;
    uint8_t* workspace = stackWorkspace;
    if (bytes > sizeof stackWorkspace) {
        heapWorkspace = allocateArray<uint8_t>(bytes);
        workspace = heapWorkspace.get();
    }
    uint8_t* target = isInPlace(src, dst) ? src : dst;
    if (workspace != nullptr && small != SmallShape::NONE) {
        runSmall(makeSmallPlan(first, small, width, height, workspace), src, target);
        if (second != nullptr) {
            runSmall(makeSmallPlan(*second, small, width, height, workspace), target, target);
        }
        return 1;
    }
    Plan plan{};
    if (workspace == nullptr || !makePlan(plan, first, element, width, height, workspace, bytes, shape)) {
        leaveAsCopy(src, dst, width, height);
        return 1;
    }
    runPacked(plan, src, target, width, height);
    if (second != nullptr) {
        makePlan(plan, *second, element, width, height, workspace, bytes, shape);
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
    const int32_t w = std::max(width, 0);
    if (smallShapeOf(element, w) != SmallShape::NONE) {
        return smallWorkspaceFor(w);
    }
    return workspaceFor(element, w, fullShape(element, w));
}

std::size_t darkOperationWholeBytes(const StructElement& element, int32_t width, int32_t height)
{
    const int32_t w = std::max(width, 0);
    if (smallShapeOf(element, w) != SmallShape::NONE) {
        return 0;
    }
    const std::size_t bytes = wholeWorkspaceFor(element, w, std::max(height, 0), fullShape(element, w));
    return bytes <= LARGEST_WHOLE_BYTES ? bytes : 0;
}

void applyDarkOperation(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                        int32_t width, int32_t height, uint8_t* workspace, std::size_t workspaceBytes)
{
    if (pixelCount(width, height) == 0) {
        return;
    }
    const SmallShape small = smallShapeOf(element, width);
    if (workspace != nullptr && small != SmallShape::NONE && workspaceBytes >= smallWorkspaceFor(width)) {
        runSmall(makeSmallPlan(operation, small, width, height, workspace), src, out);
        return;
    }
    Plan plan{};
    if (workspace != nullptr &&
        makePlan(plan, operation, element, width, height, workspace, workspaceBytes, fullShape(element, width))) {
        runPacked(plan, src, out, width, height);
    } else {
        applyPlain(operation, src, out, element, width, height);
    }
}

void applyDarkOperationPlain(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                             int32_t width, int32_t height)
{
    if (pixelCount(width, height) != 0) {
        applyPlain(operation, src, out, element, width, height);
    }
}

void erodeDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
{
    applyWithStack(DarkOperation::ERODE, src, out, element, width, height);
}

void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height)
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

int32_t erodeDarkClipped(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                         int32_t n)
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
