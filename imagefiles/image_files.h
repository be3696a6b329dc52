// 8-bit grey images in files: binary PGM (P5), written and read directly,
// and PNG through libpng where it was found at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravkacap {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // row-major, width x height bytes
};

enum class ImageFormat { Png, Pgm };

// The largest image a file may hold, 8192 x 8192 pixels or any other shape
// of as many: far above any sensor image, and it keeps a hostile header from
// asking for gigabytes.
inline constexpr long long MAX_IMAGE_FILE_PIXELS = 64LL * 1024 * 1024;

// The largest image file read, with room for a PNG of the largest image
// stored with little compression. A regular file beyond it is refused before
// it is read, anything else once that much has come through; a PGM is read
// no further than its pixels, a PNG only as far as libpng asks.
inline constexpr std::size_t MAX_IMAGE_FILE_BYTES = 512u * 1024 * 1024;

// The longest side libpng writes (its default limit on rows and columns).
inline constexpr int MAX_PNG_SIDE = 1000000;

// Whether a file of format can hold an image of width x height: a PGM any
// that may be read, a PNG none with a side above MAX_PNG_SIDE. False with
// the reason in error.
bool formatHolds(ImageFormat format, int width, int height, std::string& error);

// "png" or "pgm"; nothing for any other name.
std::optional<ImageFormat> parseImageFormat(std::string_view name);

// "png" or "pgm", for file names.
std::string_view imageFormatExtension(ImageFormat format);

// Writes the image, replacing the file as a whole: a regular file (or a new
// one) is written beside the path and renamed over it once complete, so
// that a failure leaves what was at the path as it was. A device or a pipe
// is written directly. On failure returns false with the reason in error.
bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image, std::string& error);

// What a file may tell about its image beside the pixels. A PNG carries the
// resolution as a pHYs chunk and each text as a tEXt chunk after IHDR; a PGM
// carries both as "# KEY: VALUE" comment lines after its magic, the
// resolution under the key "Pixels-Per-Metre". Readers pass over them.
struct ImageMetadata {
    int pixelsPerMetre = 0;  // 0: none given
    struct Text {
        std::string key;    // 1 to 79 printable ASCII bytes, no ':', no leading, trailing or double space
        std::string value;  // bytes outside printable ASCII are written as '?'
    };
    std::vector<Text> texts;
};

// Pixels per metre for dots per inch, rounded: 500 dpi is 19685.
int pixelsPerMetreForDpi(int dpi);

// The same with metadata; a key that breaks its rule fails the write.
bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image, const ImageMetadata& metadata,
                    std::string& error);

// Reads a PNG (any colour type, converted to grey) or a binary PGM, told
// apart by their first bytes. A PGM with a maximum below 255 is scaled to
// 0..255; 16-bit PGM is refused.
bool readImageFile(const std::string& path, GrayImage& image, std::string& error);

// The same for the bytes of a file already in memory.
bool decodeImageBytes(const std::vector<unsigned char>& bytes, GrayImage& image, std::string& error);

// Reads a recorded frame, which must be exactly width x height with its
// levels as stored: a PGM's maximum must be 255 (nothing is scaled), its
// header short (at most 4096 bytes) with its fields set apart; what follows
// its pixels is ignored. A PNG of any colour type is read as grey.
bool readImageFileOfSize(const std::string& path, int width, int height, GrayImage& image, std::string& error);

}  // namespace ravkacap
