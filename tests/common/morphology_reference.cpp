/*
 * Computes erosion, dilation and stamping of dark shapes on a light ground pixel by pixel,
 * straight from their definitions. An element is built from text rows or as a disc, and one shared
 * walk places it on a pixel and reports the covered positions. Since 0 is ink and 255 is ground,
 * eroding takes the highest covered value and dilating the lowest. Results go to a separate
 * raster, so no pixel sees an already changed neighbour.
 */
#include "common/morphology_reference.h"

#include <algorithm>

namespace ravkacap::reference {

// Any non-zero cell counts, as text rows store 1 for a member and discs store 255.
int32_t ElementCells::memberCount() const
{
    return static_cast<int32_t>(std::count_if(cells.begin(), cells.end(), [](uint8_t c) { return c != 0; }));
}

// Cells are appended without padding, so each row must have as many characters as there are rows.
// Anything but '1' is a non-member.
ElementCells elementFromRows(const std::vector<std::string>& rows)
{
    ElementCells element;
    element.side = static_cast<int32_t>(rows.size());
    for (const std::string& row : rows) {
        for (char c : row) {
            element.cells.push_back(c == '1' ? 1 : 0);
        }
    }
    return element;
}

// For side 5 the centre is 2: cell (0, 2) has distance 4 and is inside, corner (0, 0) has 8 and is
// outside, which leaves 13 members. An even side lies off centre: side 4 reaches from -2 to +1.
ElementCells discElement(int32_t side)
{
    ElementCells element;
    element.side = side;
    const int32_t c = side / 2;
    for (int32_t k = 0; k < side; ++k) {
        for (int32_t l = 0; l < side; ++l) {
            const bool inside = (k - c) * (k - c) + (l - c) * (l - c) <= c * c;
            element.cells.push_back(inside ? 255 : 0);
        }
    }
    return element;
}

namespace {

// Visits the pixels that the element placed on (x, y) covers; inRaster tells
// whether the covered pixel lies inside.
template <typename Visit>
void forEachCovered(int32_t width, int32_t height, const ElementCells& element, int32_t x, int32_t y, Visit visit)
{
    const int32_t h = element.side / 2;
    for (int32_t k = 0; k < element.side; ++k) {
        for (int32_t l = 0; l < element.side; ++l) {
            if (!element.isMember(k, l)) {
                continue;
            }
            const int32_t xx = x + l - h;
            const int32_t yy = y + k - h;
            const bool inRaster = xx >= 0 && xx < width && yy >= 0 && yy < height;
            visit(xx, yy, inRaster);
        }
    }
}

}  // namespace

Raster referenceErode(const Raster& src, int32_t width, int32_t height, const ElementCells& element,
                      bool outsideIgnored)
{
    Raster out = src;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Starting from the pixel itself means erosion never darkens it, even when the
            // element's centre is not a member.
            uint8_t highest = src[static_cast<std::size_t>(y * width + x)];
            forEachCovered(width, height, element, x, y, [&](int32_t xx, int32_t yy, bool inRaster) {
                if (inRaster) {
                    highest = std::max(highest, src[static_cast<std::size_t>(yy * width + xx)]);
                } else if (!outsideIgnored) {
                    // Outside counts as ground: a full 3x3 element on an all-ink 5x5 raster clears
                    // the 16 border pixels and keeps the inner 9.
                    highest = 255;
                }
            });
            out[static_cast<std::size_t>(y * width + x)] = highest;
        }
    }
    return out;
}

Raster referenceDilate(const Raster& src, int32_t width, int32_t height, const ElementCells& element)
{
    Raster out = src;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint8_t lowest = src[static_cast<std::size_t>(y * width + x)];
            forEachCovered(width, height, element, x, y, [&](int32_t xx, int32_t yy, bool inRaster) {
                // Outside pixels need no switch here, because ground of 255 could never lower the
                // minimum.
                if (inRaster) {
                    lowest = std::min(lowest, src[static_cast<std::size_t>(yy * width + xx)]);
                }
            });
            out[static_cast<std::size_t>(y * width + x)] = lowest;
        }
    }
    return out;
}

Raster referenceStamp(const Raster& src, int32_t width, int32_t height, const ElementCells& element)
{
    Raster out(src.size(), 255);
    const int32_t h = element.side / 2;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Keeps the whole element inside the raster, so the visitor below may write without
            // testing inRaster. With side 3 and width 5, x runs from 1 to 3 and covers 0 to 4. A
            // raster with no interior comes out all 255.
            const bool interior = y >= h && y < height - h && x >= h && x < width - h;
            if (!interior || src[static_cast<std::size_t>(y * width + x)] != 0) {
                continue;
            }
            forEachCovered(width, height, element, x, y,
                           [&](int32_t xx, int32_t yy, bool) { out[static_cast<std::size_t>(yy * width + xx)] = 0; });
        }
    }
    return out;
}

}  // namespace ravkacap::reference
