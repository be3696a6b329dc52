// Direct definitions of the binary morphology routines, for checking the
// library's versions against: min and max over the placed element, written
// for clarity rather than speed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravkacap::reference {

using Raster = std::vector<uint8_t>;

// A structuring element as the tests see it: side and row-major cells.
struct ElementCells {
    int32_t side = 0;
    std::vector<uint8_t> cells;

    bool isMember(int32_t k, int32_t l) const { return cells[static_cast<std::size_t>(k * side + l)] != 0; }
    int32_t memberCount() const;
};

// From rows of '0' and '1' characters, all of the same length.
ElementCells elementFromRows(const std::vector<std::string>& rows);

// The disc of side n: member where (k - n/2)^2 + (l - n/2)^2 <= (n/2)^2.
ElementCells discElement(int32_t side);

// On 0/255 rasters. A dark pixel becomes the maximum over the covered pixels;
// a cell outside the raster counts as 255, or is skipped when outsideIgnored.
Raster referenceErode(const Raster& src, int32_t width, int32_t height, const ElementCells& element,
                      bool outsideIgnored);

// A white pixel becomes the minimum over the covered in-raster pixels.
Raster referenceDilate(const Raster& src, int32_t width, int32_t height, const ElementCells& element);

// All white, then every dark pixel at least side/2 from each edge paints the
// element as placed.
Raster referenceStamp(const Raster& src, int32_t width, int32_t height, const ElementCells& element);

}  // namespace ravkacap::reference
