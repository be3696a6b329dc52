#include "image_files.h"

#include "file_contents.h"
#include "output_file.h"

#ifdef RAVKACAP_IMAGE_FILES_HAVE_PNG
#include <png.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ravkacap {

namespace {

constexpr long long MAX_IMAGE_PIXELS = MAX_IMAGE_FILE_PIXELS;
constexpr std::size_t MAX_FILE_BYTES = MAX_IMAGE_FILE_BYTES;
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

// The bytes of an image, from memory or read from a file as the decoder
// asks for them, so that a file is read no further than its image reaches.
class ByteSource {
public:
    explicit ByteSource(const std::vector<unsigned char>& bytes) : data_(bytes.data()), end_(bytes.size()) {}

    explicit ByteSource(BoundedInput& input) : input_(&input), buffer_(BUFFER_BYTES), data_(buffer_.data()) {}

    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;

    // The next byte, or -1 at the end (or on a read failure).
    int peek()
    {
        if (at_ == end_ && !refill()) {
            return -1;
        }
        return data_[at_];
    }

    void skip()
    {
        ++at_;
        ++taken_;
    }

    // The first bytes ahead, at least count of them unless the data ends
    // first; for telling formats apart.
    std::size_t lookAhead(std::size_t count, const unsigned char*& bytes)
    {
        while (end_ - at_ < count && input_ != nullptr && !input_->failed() && !ended_) {
            if (at_ > 0) {
                std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
                end_ -= at_;
                at_ = 0;
            }
            const std::size_t asked = buffer_.size() - end_;
            const std::size_t got = input_->read(buffer_.data() + end_, asked);
            ended_ = got < asked;
            end_ += got;
        }
        bytes = data_ + at_;
        return end_ - at_;
    }

    // Takes up to size bytes into out; fewer only at the end.
    std::size_t take(unsigned char* out, std::size_t size)
    {
        std::size_t done = std::min(size, end_ - at_);
        if (done > 0) {
            std::memcpy(out, data_ + at_, done);
            at_ += done;
        }
        if (done < size && input_ != nullptr) {
            const std::size_t got = input_->read(out + done, size - done);
            ended_ = got < size - done;
            done += got;
        }
        taken_ += done;
        return done;
    }

    std::size_t position() const { return taken_; }
    bool failed() const { return input_ != nullptr && input_->failed(); }
    const std::string& error() const { return input_->error(); }

private:
    static constexpr std::size_t BUFFER_BYTES = 65536;

    bool refill()
    {
        if (input_ == nullptr || ended_ || input_->failed()) {
            return false;
        }
        at_ = 0;
        end_ = input_->read(buffer_.data(), buffer_.size());
        ended_ = end_ < buffer_.size();
        return end_ > 0;
    }

    BoundedInput* input_ = nullptr;
    std::vector<unsigned char> buffer_;
    const unsigned char* data_ = nullptr;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::size_t taken_ = 0;
    bool ended_ = false;
};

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

bool isValidKey(const std::string& key)
{
    if (key.empty() || key.size() > 79 || key.front() == ' ' || key.back() == ' ' ||
        key.find("  ") != std::string::npos) {
        return false;
    }
    return std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != ':'; });
}

// A value as one line of printable ASCII.
std::string printableValue(const std::string& value)
{
    std::string out = value;
    for (char& c : out) {
        if (c < 0x20 || c >= 0x7F) {
            c = '?';
        }
    }
    return out;
}

bool checkMetadata(const ImageMetadata& metadata, std::string& error)
{
    for (const ImageMetadata::Text& text : metadata.texts) {
        if (!isValidKey(text.key)) {
            error = "bad metadata key '" + printableValue(text.key) + "'";
            return false;
        }
    }
    if (metadata.pixelsPerMetre < 0) {
        error = "bad resolution";
        return false;
    }
    return true;
}

bool writePgm(std::FILE* file, const GrayImage& image, const ImageMetadata& metadata)
{
    std::string header = "P5\n";
    if (metadata.pixelsPerMetre > 0) {
        header += "# Pixels-Per-Metre: " + std::to_string(metadata.pixelsPerMetre) + "\n";
    }
    for (const ImageMetadata::Text& text : metadata.texts) {
        header += "# " + text.key + ": " + printableValue(text.value) + "\n";
    }
    header += std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    return std::fwrite(header.data(), 1, header.size(), file) == header.size() &&
           std::fwrite(image.pixels.data(), 1, image.pixels.size(), file) == image.pixels.size();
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
// Fails once the header would reach limit bytes.
bool readPgmNumber(ByteSource& source, std::size_t limit, long long& value)
{
    for (int c = source.peek(); c >= 0 && source.position() < limit; c = source.peek()) {
        if (c == '#') {
            while (c >= 0 && c != '\n' && source.position() < limit) {
                source.skip();
                c = source.peek();
            }
        } else if (isSpace(static_cast<unsigned char>(c))) {
            source.skip();
        } else {
            break;
        }
    }
    const std::size_t start = source.position();
    value = 0;
    for (int c = source.peek(); c >= '0' && c <= '9'; c = source.peek()) {
        value = value * 10 + (c - '0');
        if (value > MAX_IMAGE_PIXELS || source.position() >= limit) {
            return false;
        }
        source.skip();
    }
    return source.position() > start;
}

// Decodes a PGM whose "P5" the source has passed already. Reads no byte
// past the pixels.
bool decodePgm(ByteSource& source, const FrameSize* frame, GrayImage& image, std::string& error)
{
    long long width = 0;
    long long height = 0;
    long long maximum = 0;
    // A recorded frame is held to the format: a separator after "P5" and a
    // short header.
    const std::size_t limit = frame != nullptr ? MAX_FRAME_HEADER_BYTES : SIZE_MAX;
    const int next = source.peek();
    const bool strictStart =
        frame == nullptr || (next >= 0 && (isSpace(static_cast<unsigned char>(next)) || next == '#'));
    if (!strictStart || !readPgmNumber(source, limit, width) || !readPgmNumber(source, limit, height) ||
        !readPgmNumber(source, limit, maximum) || source.peek() < 0 ||
        !isSpace(static_cast<unsigned char>(source.peek())) || source.position() >= limit) {
        error = "bad PGM header";
        return false;
    }
    source.skip();  // the single white-space byte before the pixels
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
    std::vector<unsigned char> pixels(count);
    if (source.take(pixels.data(), count) < count) {
        error = "the PGM file is truncated";
        return false;
    }
    if (maximum < 255) {
        const int top = static_cast<int>(maximum);
        for (unsigned char& pixel : pixels) {
            const int level = pixel > top ? top : pixel;
            pixel = static_cast<unsigned char>((level * 255 + top / 2) / top);
        }
    }
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels = std::move(pixels);
    return true;
}

#ifdef RAVKACAP_IMAGE_FILES_HAVE_PNG
std::uint32_t pngCrc(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc ^ 0xFFFFFFFFu;
}

void appendBigEndian32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFFu);
    }
}

void appendChunk(std::string& out, const char* type, const std::string& data)
{
    appendBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    out += typed;
    appendBigEndian32(out, pngCrc(typed));
}

// The chunks that follow IHDR: pHYs, then one tEXt per text.
std::string metadataChunks(const ImageMetadata& metadata)
{
    std::string chunks;
    if (metadata.pixelsPerMetre > 0) {
        std::string data;
        appendBigEndian32(data, static_cast<std::uint32_t>(metadata.pixelsPerMetre));
        appendBigEndian32(data, static_cast<std::uint32_t>(metadata.pixelsPerMetre));
        data += '\1';  // the unit is the metre
        appendChunk(chunks, "pHYs", data);
    }
    for (const ImageMetadata::Text& text : metadata.texts) {
        appendChunk(chunks, "tEXt", text.key + '\0' + printableValue(text.value));
    }
    return chunks;
}

bool writePng(std::FILE* file, const GrayImage& image, const ImageMetadata& metadata, std::string& error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_GRAY;
    // Fast compression: a capture loop is not held up (PNG costs under twice
    // a PGM, for files about two thirds of its size).
    png.flags = PNG_IMAGE_FLAG_FAST;
    const std::string chunks = metadataChunks(metadata);
    if (chunks.empty()) {
        if (png_image_write_to_stdio(&png, file, 0, image.pixels.data(), image.width, nullptr) == 0) {
            error = png.message[0] != '\0' ? png.message : "cannot write the PNG file";
            png_image_free(&png);
            return false;
        }
        return true;
    }
    // The simplified writer takes no chunks of ours: the PNG is made in
    // memory and ours go in behind its IHDR, which libpng writes first.
    constexpr std::size_t IHDR_END = 8 + 4 + 4 + 13 + 4;
    std::vector<unsigned char> encoded(PNG_IMAGE_PNG_SIZE_MAX(png));
    png_alloc_size_t size = encoded.size();
    if (png_image_write_to_memory(&png, encoded.data(), &size, 0, image.pixels.data(), image.width, nullptr) == 0 ||
        size < IHDR_END || std::memcmp(encoded.data() + 12, "IHDR", 4) != 0) {
        error = png.message[0] != '\0' ? png.message : "cannot write the PNG file";
        png_image_free(&png);
        return false;
    }
    if (std::fwrite(encoded.data(), 1, IHDR_END, file) != IHDR_END ||
        std::fwrite(chunks.data(), 1, chunks.size(), file) != chunks.size() ||
        std::fwrite(encoded.data() + IHDR_END, 1, size - IHDR_END, file) != size - IHDR_END) {
        error = std::strerror(EIO);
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

// Reads the image of a PNG whose header is read, checking its size first.
bool finishPng(png_image& png, const FrameSize* frame, GrayImage& image, std::string& error)
{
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

// The largest ancillary chunk handed to libpng. None that matters to a grey
// image comes near it (a palette's transparency is 256 bytes, a colour
// profile some kilobytes); libpng would hold a larger one whole, and a
// text chunk twice.
constexpr std::uint32_t MAX_ANCILLARY_CHUNK_BYTES = 1u << 20;

// The bytes of a PNG as libpng reads them, without its text chunks (tEXt,
// zTXt, iTXt: an image needs none) and without any other ancillary chunk
// above MAX_ANCILLARY_CHUNK_BYTES. Whole chunks go, so what libpng reads is
// a well-formed PNG; the dropped bytes are read and let go in small blocks.
class PngChunkFilter {
public:
    explicit PngChunkFilter(ByteSource& source) : source_(source) {}

    std::size_t read(unsigned char* data, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            if (headerLeft_ > 0) {
                const std::size_t count = std::min(size - done, headerLeft_);
                std::memcpy(data + done, header_ + (sizeof header_ - headerLeft_), count);
                headerLeft_ -= count;
                done += count;
                continue;
            }
            if (passing_ == 0) {
                if (!nextChunk()) {
                    break;
                }
                continue;
            }
            const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(passing_, size - done));
            const std::size_t got = source_.take(data + done, asked);
            done += got;
            passing_ -= got;
            if (got < asked) {
                break;
            }
        }
        return done;
    }

private:
    // Moves to the next chunk that libpng gets: its length and type, then
    // its data and CRC. False at the end.
    bool nextChunk()
    {
        if (!signaturePassed_) {
            signaturePassed_ = true;
            passing_ = 8;
            return true;
        }
        for (;;) {
            if (source_.take(header_, sizeof header_) != sizeof header_) {
                return false;
            }
            const std::uint32_t length = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
                                         (std::uint32_t{header_[2]} << 8) | header_[3];
            const bool ancillary = (header_[4] & 0x20) != 0;
            const bool text = std::memcmp(header_ + 4, "tEXt", 4) == 0 || std::memcmp(header_ + 4, "zTXt", 4) == 0 ||
                              std::memcmp(header_ + 4, "iTXt", 4) == 0;
            if (!ancillary || (!text && length <= MAX_ANCILLARY_CHUNK_BYTES)) {
                headerLeft_ = sizeof header_;
                passing_ = std::uint64_t{length} + 4;
                return true;
            }
            if (!drop(std::uint64_t{length} + 4)) {
                return false;
            }
        }
    }

    bool drop(std::uint64_t count)
    {
        unsigned char scratch[4096];
        while (count > 0) {
            const std::size_t asked = static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof scratch));
            if (source_.take(scratch, asked) != asked) {
                return false;
            }
            count -= asked;
        }
        return true;
    }

    ByteSource& source_;
    bool signaturePassed_ = false;
    std::uint64_t passing_ = 0;  // bytes of the current chunk still to pass
    unsigned char header_[8] = {};
    std::size_t headerLeft_ = 0;
};

ssize_t readSourceBytes(void* cookie, char* data, size_t size)
{
    return static_cast<ssize_t>(static_cast<PngChunkFilter*>(cookie)->read(reinterpret_cast<unsigned char*>(data),
                                                                           size));
}

// Reads a PNG as libpng asks for its bytes: from a file, only the decoded
// image is held in memory, never the file.
bool readPng(ByteSource& source, const FrameSize* frame, GrayImage& image, std::string& error)
{
    cookie_io_functions_t functions{};
    functions.read = &readSourceBytes;
    PngChunkFilter filter(source);
    const FilePointer file(fopencookie(&filter, "r", functions));
    if (!file) {
        error = std::strerror(ENOMEM);
        return false;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    bool done = png_image_begin_read_from_stdio(&png, file.get()) != 0;
    if (!done) {
        error = png.message;
        png_image_free(&png);
    } else {
        done = finishPng(png, frame, image, error);
    }
    // libpng asked for more than the file holds.
    if (!done && std::feof(file.get()) != 0) {
        error = "the PNG file is truncated";
    }
    return done;
}
#else
bool noPng(std::string& error)
{
    error = "PNG files are not supported in this build";
    return false;
}

bool writePng(std::FILE*, const GrayImage&, const ImageMetadata&, std::string& error)
{
    return noPng(error);
}

bool readPng(ByteSource&, const FrameSize*, GrayImage&, std::string& error)
{
    return noPng(error);
}
#endif

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Tells the formats apart by their first bytes.
enum class Kind { Png, Pgm, Other };

Kind kindOf(const unsigned char* bytes, std::size_t size)
{
    if (size >= sizeof PNG_SIGNATURE && std::memcmp(bytes, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0) {
        return Kind::Png;
    }
    if (size >= 2 && bytes[0] == 'P' && bytes[1] == '5') {
        return Kind::Pgm;
    }
    return Kind::Other;
}

const char NOT_AN_IMAGE[] = "not a PNG or binary PGM (P5) file";

// Decodes an image of either format, as far as its decoder reads.
bool decodeSource(ByteSource& source, const FrameSize* frame, GrayImage& image, std::string& error)
{
    const unsigned char* start = nullptr;
    const std::size_t size = source.lookAhead(sizeof PNG_SIGNATURE, start);
    switch (kindOf(start, size)) {
    case Kind::Png:
        return readPng(source, frame, image, error);
    case Kind::Pgm:
        source.skip();
        source.skip();
        return decodePgm(source, frame, image, error);
    case Kind::Other:
        break;
    }
    error = NOT_AN_IMAGE;
    return false;
}

// Reads an image from a file no further than the image needs, and no
// further than the file cap: a file that is no image is refused after its
// first bytes.
bool readImage(const std::string& path, const FrameSize* frame, GrayImage& image, std::string& error)
{
    BoundedInput input;
    if (!input.open(path, MAX_FILE_BYTES, error)) {
        return false;
    }
    ByteSource source(input);
    const bool done = decodeSource(source, frame, image, error);
    // A read that failed explains whatever the decoder made of it.
    if (source.failed()) {
        error = source.error();
        return false;
    }
    return done;
}

}  // namespace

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

bool formatHolds(ImageFormat format, int width, int height, std::string& error)
{
    if (format == ImageFormat::Png && (width > MAX_PNG_SIDE || height > MAX_PNG_SIDE)) {
        error = "a PNG holds at most " + std::to_string(MAX_PNG_SIDE) + " rows and columns here, and this image is " +
                std::to_string(width) + " x " + std::to_string(height) + "; choose PGM";
        return false;
    }
    return true;
}

int pixelsPerMetreForDpi(int dpi)
{
    return dpi > 0 ? static_cast<int>(dpi / 0.0254 + 0.5) : 0;
}

bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image, std::string& error)
{
    return writeImageFile(path, format, image, ImageMetadata{}, error);
}

bool writeImageFile(const std::string& path, ImageFormat format, const GrayImage& image, const ImageMetadata& metadata,
                    std::string& error)
{
    if (!hasValidShape(image, error) || !formatHolds(format, image.width, image.height, error) ||
        !checkMetadata(metadata, error)) {
        return false;
    }
    OutputFile file;
    if (!file.open(path, error)) {
        return false;
    }
    const bool written = format == ImageFormat::Png ? writePng(file.stream(), image, metadata, error)
                                                    : writePgm(file.stream(), image, metadata);
    if (!written) {
        // A failed write says more than what the encoder made of it.
        const std::string reason = file.writeError();
        if (!reason.empty() || format == ImageFormat::Pgm) {
            error = reason.empty() ? std::strerror(EIO) : reason;
        }
        return false;
    }
    return file.commit(error);
}

bool readImageFile(const std::string& path, GrayImage& image, std::string& error)
{
    return readImage(path, nullptr, image, error);
}

bool decodeImageBytes(const std::vector<unsigned char>& bytes, GrayImage& image, std::string& error)
{
    ByteSource source(bytes);
    return decodeSource(source, nullptr, image, error);
}

bool readImageFileOfSize(const std::string& path, int width, int height, GrayImage& image, std::string& error)
{
    const FrameSize frame{width, height};
    return readImage(path, &frame, image, error);
}

}  // namespace ravkacap
