// Binary morphology on 8-bit rasters read as dark (exactly 0), white (exactly
// 255) and grey (1 to 254): square structuring elements and the erosion,
// dilation, stamping, closing and opening of the dark set.
//
// An element is an n x n grid of bytes, row-major; a cell is a member when its
// byte is non-zero. Placed on the pixel (x, y), cell (k, l) covers the pixel
// (x + l - n / 2, y + k - n / 2). For even n the element therefore reaches
// n / 2 before the pixel and n / 2 - 1 after it. No routine mirrors it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ravkacap {

// Codes of the fixed elements (member cells hold 1).
inline constexpr int32_t STRUCT_ELEMENT_SQUARE_3 = 101;   // 3 x 3, all 9 cells
inline constexpr int32_t STRUCT_ELEMENT_CROSS_3 = 102;    // 3 x 3 cross, 5 cells
inline constexpr int32_t STRUCT_ELEMENT_DIAMOND_5 = 103;  // 5 x 5 diamond, 13 cells
inline constexpr int32_t STRUCT_ELEMENT_ROUND_5 = 104;    // 5 x 5 less its corners, 21 cells

// A new element owned by the caller, or null.
// - code 101 to 104: the fixed element; *size receives 3 or 5.
// - code 0 and n > 0: a copy of the n x n bytes at data, or, with data null,
//   the disc of side n (255 where (k - n/2)^2 + (l - n/2)^2 <= (n/2)^2);
//   *size receives n.
// - anything else (an unknown code, code 0 with n <= 0): null.
// Null also when memory cannot be had. *size is written only with an element.
std::unique_ptr<uint8_t[]> makeStructElement(int32_t code, int32_t* size, const uint8_t* data, int32_t n);

// The raster routines below share one selection of the element:
// 1. 100 < code < 1099: makeStructElement(code): 101 to 104 give their fixed
//    element, 105 to 1098 none; data and n are not looked at;
// 2. otherwise, n != 0: makeStructElement(0, data, n): the caller's cells, or
//    with data null the disc of side n (none for a negative n);
// 3. otherwise no element.
//
// Each takes src, dst (null to work in place; else a separate raster of the
// same size that receives the result while src stays unchanged), the element
// selection and the raster size, and returns 1. Every test reads the input as
// it was on entry (in place, each source row is packed before its output row
// is written), so the order of the scan does not matter and in place gives
// the same result as a destination.
//
// When the selection yields no element, or memory for the element or the
// working storage cannot be had, the output is left as a copy of src (in
// place: unchanged) and the routine still returns 1; closeDark and openDark
// obtain everything before writing, so they never stop half way. A dst equal
// to src counts as in place.

// A dark pixel stays dark only when every member cell covers an in-raster
// pixel that is dark; a cell outside the raster, or over a white or grey
// pixel, turns it white. Other pixels are left alone.
int32_t erodeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n);

// As erodeDark, but member cells outside the raster are ignored, so the dark
// set shrinks from the inside only.
int32_t erodeDarkClipped(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                         int32_t n);

// A white pixel turns dark when a member cell covers an in-raster dark pixel.
// Dark and grey pixels are left alone, and grey never darkens a neighbour.
// The dark set grows by the element mirrored through its origin.
int32_t dilateDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                   int32_t n);

// The output starts all white; every dark pixel at least n / 2 from each
// edge stamps the element as placed, darkening the pixels its members cover.
// The result holds only 0 and 255.
int32_t stampDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n);

// dilateDark, then erodeDark of that result, with the same element. Pixels on
// which the placed element reaches outside the raster come out white.
int32_t closeDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                  int32_t n);

// erodeDark, then dilateDark of that result, with the same element.
int32_t openDark(uint8_t* src, uint8_t* dst, int32_t code, int32_t width, int32_t height, const uint8_t* data,
                 int32_t n);

// The building blocks of the routines above, for callers that keep their own
// working rasters.

// A selected element: cells null when the selection yields none (or memory
// failed), side its side.
struct StructElement {
    std::unique_ptr<uint8_t[]> cells;
    int32_t side = 0;
};

// The element the raster routines use for (code, data, n).
StructElement selectStructElement(int32_t code, const uint8_t* data, int32_t n);

// The single operations from src into a separate raster out, which is written
// whole. src and out must not overlap; element.cells must be non-null. They
// allocate nothing: their working storage is on the stack, and an element too
// large for it is applied pixel by pixel.
void erodeDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height);
void erodeDarkClippedInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width,
                          int32_t height);
void dilateDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height);
void stampDarkInto(const uint8_t* src, uint8_t* out, const StructElement& element, int32_t width, int32_t height);

// The four single operations, for callers that supply the working storage.
enum class DarkOperation { ERODE, ERODE_CLIPPED, DILATE, STAMP };

// The bytes of working storage with which applyDarkOperation runs at full
// speed on rasters of this width (any height); element.cells non-null.
std::size_t darkOperationWorkspaceBytes(const StructElement& element, int32_t width);

// The bytes with which applyDarkOperation packs this raster whole, which on
// small rasters saves the per-row overheads; 0 when the raster is too large
// for that to pay, or when the element is the 3 x 3 square or cross on a
// raster at least 16 pixels wide, which has a kernel of its own.
std::size_t darkOperationWholeBytes(const StructElement& element, int32_t width, int32_t height);

// The operation from src into a separate raster out, which is written whole;
// src and out must not overlap. With at least darkOperationWholeBytes (when
// not 0) it packs the raster whole; otherwise it goes through a window of
// packed rows, with less storage than darkOperationWorkspaceBytes it
// precomputes fewer run lengths, and with too little for its window it goes
// pixel by pixel. The 3 x 3 square and cross on rasters at least 16 pixels
// wide take a kernel of their own, which needs darkOperationWorkspaceBytes.
// The result is the same. Allocates nothing.
void applyDarkOperation(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                        int32_t width, int32_t height, uint8_t* workspace, std::size_t workspaceBytes);

// The operation pixel by pixel, every test written out: what
// applyDarkOperation falls back to without working storage, and the plain
// version every faster path must match byte for byte.
void applyDarkOperationPlain(DarkOperation operation, const uint8_t* src, uint8_t* out, const StructElement& element,
                             int32_t width, int32_t height);

}  // namespace ravkacap
