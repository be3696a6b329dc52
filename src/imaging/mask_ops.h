// Per-pixel combinations of binary masks, and the collection of opening
// residues level by level (a morphological skeleton).
//
// A mask is a raster read as dark (exactly 0) against white (exactly 255).
#pragma once

#include <cstdint>

namespace ravkacap {

// The combinations write into out, or into b when out is null. Each pixel is
// read before it is written, so out may be the same raster as a or b.
// On 0/255 masks orMasks intersects the dark sets, andMasks unites them and
// diffMasks gives their symmetric difference.

// 0 where a and b are both 0, else 255 (any non-zero value counts as set).
void orMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height);

// 255 where a and b are both non-zero, else 0.
void andMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height);

// 0 where one of a and b is exactly 0 and the other exactly 255, else 255;
// grey values (1 to 254) count as neither.
void diffMasks(const uint8_t* a, uint8_t* b, uint8_t* out, int32_t width, int32_t height);

// Replaces the image by the union of its opening residues with the element
// code (101 to 104): level 0 is the image, level i + 1 the erodeDark of level
// i; while a level's erosion still holds a dark pixel, its residue (the
// pixels dark in the level and not dark in its opening, that is the dilateDark
// of the erosion) is collected. The result is dark exactly on the union of all
// residues and the last level (the one whose erosion leaves nothing dark):
// the skeleton of the dark set in Lantuejoul's form. Every other pixel,
// grey ones included, comes out 255.
//
// The first residue replaces the image (which until then holds the input);
// later residues darken their pixels. An image whose first erosion is already
// empty is never folded and comes out dark where it was exactly 0.
//
// With a code outside 101 to 104, or when the element or the three working
// rasters cannot be allocated, the image is left unchanged. Returns 1.
int32_t collectOpeningResidues(uint8_t* image, int32_t code, int32_t width, int32_t height);

}  // namespace ravkacap
