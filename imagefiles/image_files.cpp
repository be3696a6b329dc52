#include "image_files.h"

#include "file_contents.h"

#ifdef RAVKACAP_IMAGE_FILES_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ravkacap {

namespace {

// Far above any sensor image; keeps a hostile header from asking for
// gigabytes.
constexpr long long MAX_IMAGE_PIXELS = 64LL * 1024 * 1024;
constexpr std::size_t MAX_FILE_BYTES = 512u * 1024 * 1024;
// Room for a frame's PGM header with comments; a longer one is refused.
constexpr std::size_t MAX_FRAME_HEADER_BYTES = 4096;

// The size a recorded frame must have; a null FrameSize takes any image.
struct FrameSize {
    int width;
    int height;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

bool hasValidShape(const GrayImage& image, std::string& error)
{
    if (image.width <= 0 || image.height <= 0 ||
        static_cast<long long>(image.width) * image.height > MAX_IMAGE_PIXELS ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
        error = "the image has no valid size";
        return false;
    }
    return true;
}

bool writePgm(const std::string& path, const GrayImage& image, std::string& error)
{
    FilePointer file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    const bool written = std::fprintf(file.get(), "P5\n%d %d\n255\n", image.width, image.height) > 0 &&
                         std::fwrite(image.pixels.data(), 1, image.pixels.size(), file.get()) ==
                             image.pixels.size();
    // fclose reports what buffered writes hit, such as a full disk.
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::string sizeMismatch(long long width, long long height, const FrameSize& frame)
{
    return "the image is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
           std::to_string(frame.width) + " x " + std::to_string(frame.height);
}

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one header number of a PGM, skipping white space and comments.
bool readPgmNumber(const std::vector<unsigned char>& bytes, std::size_t& at, long long& value)
{
    while (at < bytes.size()) {
        if (bytes[at] == '#') {
            while (at < bytes.size() && bytes[at] != '\n') {
                ++at;
            }
        } else if (isSpace(bytes[at])) {
            ++at;
        } else {
            break;
        }
    }
    const std::size_t start = at;
    value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10 + (bytes[at] - '0');
        if (value > MAX_IMAGE_PIXELS) {
            return false;
        }
        ++at;
    }
    return at > start;
}

bool decodePgm(const std::vector<unsigned char>& bytes, const FrameSize* frame, GrayImage& image,
               std::string& error)
{
    std::size_t at = 2;
    long long width = 0;
    long long height = 0;
    long long maximum = 0;
    // A recorded frame is held to the format: a separator after "P5" and a
    // short header.
    const bool strictStart = frame == nullptr || (at < bytes.size() && (isSpace(bytes[at]) || bytes[at] == '#'));
    if (!strictStart || !readPgmNumber(bytes, at, width) || !readPgmNumber(bytes, at, height) ||
        !readPgmNumber(bytes, at, maximum) || at >= bytes.size() || !isSpace(bytes[at]) ||
        (frame != nullptr && at >= MAX_FRAME_HEADER_BYTES)) {
        error = "bad PGM header";
        return false;
    }
    ++at; // the single white-space byte before the pixels
    if (width <= 0 || height <= 0 || width * height > MAX_IMAGE_PIXELS) {
        error = "bad PGM size";
        return false;
    }
    if (frame != nullptr && (width != frame->width || height != frame->height)) {
        error = sizeMismatch(width, height, *frame);
        return false;
    }
    if (maximum <= 0 || maximum > 65535) {
        error = "bad PGM maximum value";
        return false;
    }
    if (maximum > 255) {
        error = "16-bit PGM is not supported";
        return false;
    }
    if (frame != nullptr && maximum != 255) {
        error = "the PGM maximum value is " + std::to_string(maximum) + ", not 255";
        return false;
    }
    const auto count = static_cast<std::size_t>(width * height);
    if (bytes.size() - at < count) {
        error = "the PGM file is truncated";
        return false;
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
    if (maximum < 255) {
        const int top = static_cast<int>(maximum);
        for (unsigned char& pixel : image.pixels) {
            const int level = pixel > top ? top : pixel;
            pixel = static_cast<unsigned char>((level * 255 + top / 2) / top);
        }
    }
    return true;
}

#ifdef RAVKACAP_IMAGE_FILES_HAVE_PNG
bool writePng(const std::string& path, const GrayImage& image, std::string& error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    // Fast compression: a capture loop is not held up (PNG costs under twice
    // a PGM, for files about two thirds of its size).
    png.flags = PNG_IMAGE_FLAG_FAST;
    if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), image.width, nullptr) == 0) {
        error = png.message[0] != '\0' ? png.message : "cannot write the PNG file";
        png_image_free(&png);
        return false;
    }
    return true;
}

// Finishes a read begun with png_image_begin_read_* as 8-bit grey, with
// transparent parts on white. 16-bit samples that are not marked as sRGB are
// cut to their high byte: libpng's own 8-bit conversion takes them for linear
// light and brightens them (0x8080 would come out as 186, not 128).
bool finishGrayRead(png_image& png, unsigned char* out)
{
    const std::size_t pixels = static_cast<std::size_t>(png.width) * png.height;
    if ((png.format & PNG_FORMAT_FLAG_LINEAR) == 0 || (png.flags & PNG_IMAGE_FLAG_16BIT_sRGB) != 0) {
        png.format = PNG_FORMAT_GRAY;
        const png_color white{255, 255, 255};
        return png_image_finish_read(&png, &white, out, 0, nullptr) != 0;
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = alpha ? PNG_FORMAT_LINEAR_Y_ALPHA : PNG_FORMAT_LINEAR_Y;
    const std::size_t channels = alpha ? 2 : 1;
    std::vector<png_uint_16> samples(pixels * channels);
    if (png_image_finish_read(&png, nullptr, samples.data(), 0, nullptr) == 0) {
        return false;
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        // Linear output with alpha comes premultiplied: white shows through.
        const unsigned level = alpha ? samples[2 * i] + (65535u - samples[2 * i + 1]) : samples[i];
        out[i] = static_cast<unsigned char>(std::min(level, 65535u) >> 8);
    }
    return true;
}

bool decodePng(const std::vector<unsigned char>& bytes, const FrameSize* frame, GrayImage& image,
               std::string& error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    if (png.width == 0 || png.height == 0 ||
        static_cast<long long>(png.width) * static_cast<long long>(png.height) > MAX_IMAGE_PIXELS) {
        error = "bad PNG size";
        png_image_free(&png);
        return false;
    }
    if (frame != nullptr && (png.width != static_cast<png_uint_32>(frame->width) ||
                             png.height != static_cast<png_uint_32>(frame->height))) {
        error = sizeMismatch(png.width, png.height, *frame);
        png_image_free(&png);
        return false;
    }
    std::vector<unsigned char> pixels(static_cast<std::size_t>(png.width) * png.height);
    // Transparent parts come out on white, like an empty sensor.
    if (!finishGrayRead(png, pixels.data())) {
        error = png.message;
        png_image_free(&png);
        return false;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels = std::move(pixels);
    return true;
}
#else
bool noPng(std::string& error)
{
    error = "PNG files are not supported in this build";
    return false;
}

bool writePng(const std::string&, const GrayImage&, std::string& error) { return noPng(error); }

bool decodePng(const std::vector<unsigned char>&, const FrameSize*, GrayImage&, std::string& error)
{
    return noPng(error);
}
#endif

bool decodeImage(const std::vector<unsigned char>& bytes, const FrameSize* frame, GrayImage& image,
                 std::string& error)
{
    static const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (bytes.size() >= sizeof PNG_SIGNATURE && std::memcmp(bytes.data(), PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        return decodePng(bytes, frame, image, error);
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] == '5') {
        return decodePgm(bytes, frame, image, error);
    }
    error = "not a PNG or binary PGM (P5) file";
    return false;
}

} // namespace

std::optional<ImageFormat> parseImageFormat(std::string_view name)
{
    if (name == "png") {
        return ImageFormat::Png;
    }
    if (name == "pgm") {
        return ImageFormat::Pgm;
    }
    return std::nullopt;
}

std::string_view imageFormatExtension(ImageFormat format)
{
    return format == ImageFormat::Png ? "png" : "pgm";
}

bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image,
                    std::string& error)
{
    if (!hasValidShape(image, error)) {
        return false;
    }
    return format == ImageFormat::Png ? writePng(path, image, error) : writePgm(path, image, error);
}

bool readImageFile(const std::string& path, GrayImage& image, std::string& error)
{
    std::vector<unsigned char> bytes;
    return readFileContents(path, MAX_FILE_BYTES, bytes, error) && decodeImageBytes(bytes, image, error);
}

bool decodeImageBytes(const std::vector<unsigned char>& bytes, GrayImage& image, std::string& error)
{
    return decodeImage(bytes, nullptr, image, error);
}

bool readImageFileOfSize(const std::string& path, int width, int height, GrayImage& image,
                         std::string& error)
{
    const FrameSize frame{width, height};
    std::vector<unsigned char> bytes;
    return readFileContents(path, MAX_FILE_BYTES, bytes, error) && decodeImage(bytes, &frame, image, error);
}

} // namespace ravkacap
