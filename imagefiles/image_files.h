// 8-bit grey images in files: binary PGM (P5), written and read directly,
// and PNG through libpng where it was found at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravkacap {

struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels; // row-major, width x height bytes
};

enum class ImageFormat { Png, Pgm };

// "png" or "pgm"; nothing for any other name.
std::optional<ImageFormat> parseImageFormat(std::string_view name);

// "png" or "pgm", for file names.
std::string_view imageFormatExtension(ImageFormat format);

// Writes the image, replacing the file. On failure returns false with the
// reason in error.
bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image,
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
bool readImageFileOfSize(const std::string& path, int width, int height, GrayImage& image,
                         std::string& error);

} // namespace ravkacap
