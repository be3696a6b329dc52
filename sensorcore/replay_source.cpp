// Replays recorded frames of a folder, read once when the source is made.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <queue>
#include <string>
#include <vector>

#ifdef MVSIM_HAVE_PNG
#include <png.h>
#endif

#include "frame_source.h"

namespace mvsim {

namespace {

// Over a minute of frames at 15 a second, about 92 MB; a folder's first
// files by name beyond this are left out, so a huge folder cannot take all
// memory.
constexpr std::size_t MAX_REPLAY_FRAMES = 1000;
// Room for a PGM header with comments; a longer one is refused.
constexpr std::size_t MAX_PGM_HEADER_BYTES = 4096;

using Frame = std::vector<uint8_t>;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

void reportSkipped(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "mvsim: skipping %s: %s\n", path.c_str(), reason.c_str());
}

std::string sizeMismatch(long long width, long long height)
{
    return "it is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
           std::to_string(FRAME_WIDTH) + " x " + std::to_string(FRAME_HEIGHT);
}

bool isImageName(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pgm" || extension == ".png";
}

bool isPgmSpace(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments; false when there was none, as the fields
// of a header must be apart.
bool skipPgmSeparators(const uint8_t* bytes, std::size_t size, std::size_t& at)
{
    const std::size_t start = at;
    while (at < size) {
        if (bytes[at] == '#') {
            while (at < size && bytes[at] != '\n') {
                ++at;
            }
        } else if (isPgmSpace(bytes[at])) {
            ++at;
        } else {
            break;
        }
    }
    return at > start;
}

bool readPgmNumber(const uint8_t* bytes, std::size_t size, std::size_t& at, long long& value)
{
    if (!skipPgmSeparators(bytes, size, at)) {
        return false;
    }
    const std::size_t start = at;
    value = 0;
    while (at < size && bytes[at] >= '0' && bytes[at] <= '9') {
        value = value * 10 + (bytes[at] - '0');
        if (value > 1000000) {
            return false;
        }
        ++at;
    }
    return at > start;
}

// A binary PGM of exactly one frame; data after the pixels is ignored.
bool decodePgm(std::FILE* file, Frame& frame, std::string& error)
{
    std::vector<uint8_t> bytes(MAX_PGM_HEADER_BYTES + FRAME_BYTES);
    const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), file);
    const uint8_t* data = bytes.data();
    std::size_t at = 2;
    long long width = 0;
    long long height = 0;
    long long maximum = 0;
    if (!readPgmNumber(data, size, at, width) || !readPgmNumber(data, size, at, height) ||
        !readPgmNumber(data, size, at, maximum) || at >= size || !isPgmSpace(data[at]) ||
        at >= MAX_PGM_HEADER_BYTES) {
        error = "bad PGM header";
        return false;
    }
    ++at;  // the single white-space byte before the pixels
    if (width != FRAME_WIDTH || height != FRAME_HEIGHT) {
        error = sizeMismatch(width, height);
        return false;
    }
    if (maximum != 255) {
        error = "its maximum value is " + std::to_string(maximum) + ", not 255";
        return false;
    }
    if (size - at < static_cast<std::size_t>(FRAME_BYTES)) {
        error = "its pixels are truncated";
        return false;
    }
    frame.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                 bytes.begin() + static_cast<std::ptrdiff_t>(at) + FRAME_BYTES);
    return true;
}

#ifdef MVSIM_HAVE_PNG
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
#endif

// Any PNG of the frame size, converted to 8-bit grey, so that a recording
// saved in colour replays too.
bool decodePng(std::FILE* file, Frame& frame, std::string& error)
{
#ifdef MVSIM_HAVE_PNG
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&png, file) == 0) {
        error = std::string("bad PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    if (png.width != FRAME_WIDTH || png.height != FRAME_HEIGHT) {
        error = sizeMismatch(png.width, png.height);
        png_image_free(&png);
        return false;
    }
    frame.resize(FRAME_BYTES);
    // Transparent parts come out white, like the empty sensor.
    if (!finishGrayRead(png, frame.data())) {
        error = std::string("bad PNG: ") + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
#else
    (void)file;
    (void)frame;
    error = "this simulator was built without PNG support";
    return false;
#endif
}

bool readFrame(const std::string& path, Frame& frame, std::string& error)
{
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t magic[8] = {};
    const std::size_t got = std::fread(magic, 1, sizeof magic, file.get());
    static const uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == sizeof magic && std::memcmp(magic, PNG_SIGNATURE, sizeof magic) == 0) {
        std::rewind(file.get());
        return decodePng(file.get(), frame, error);
    }
    if (got >= 2 && magic[0] == 'P' && magic[1] == '5') {
        std::rewind(file.get());
        return decodePgm(file.get(), frame, error);
    }
    error = "not a binary PGM (P5) or PNG file";
    return false;
}

// Name order with runs of digits compared by their value, so that
// image-999 comes before image-1000; otherwise byte order.
bool nameBefore(const std::string& a, const std::string& b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::size_t lengthA = endA - startA;
            const std::size_t lengthB = endB - startB;
            if (lengthA != lengthB) {
                return lengthA < lengthB;
            }
            const int order = a.compare(startA, lengthA, b, startB, lengthB);
            if (order != 0) {
                return order < 0;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            }
            ++i;
            ++j;
        }
    }
    if (i < a.size() || j < b.size()) {
        return j < b.size();
    }
    return a < b;  // equal values written differently (007 and 7): a fixed order
}

struct NameAfter {
    bool operator()(const std::string& a, const std::string& b) const { return nameBefore(a, b); }
};

// The first MAX_REPLAY_FRAMES .pgm and .png files by name; more are
// reported and left out.
std::vector<std::string> listImageFiles(const std::string& folder)
{
    std::priority_queue<std::string, std::vector<std::string>, NameAfter> firstNames;  // the last on top
    std::size_t total = 0;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
        std::error_code ignored;
        if (!isImageName(entries->path()) || !entries->is_regular_file(ignored)) {
            continue;
        }
        ++total;
        std::string name = entries->path().filename().string();
        if (firstNames.size() < MAX_REPLAY_FRAMES) {
            firstNames.push(std::move(name));
        } else if (nameBefore(name, firstNames.top())) {
            firstNames.pop();
            firstNames.push(std::move(name));
        }
    }
    if (total > MAX_REPLAY_FRAMES) {
        std::fprintf(stderr, "mvsim: %s holds %zu image files; replaying the first %zu by name\n",
                     folder.c_str(), total, MAX_REPLAY_FRAMES);
    }
    std::vector<std::string> paths(firstNames.size());
    for (auto slot = paths.rbegin(); slot != paths.rend(); ++slot) {
        *slot = (std::filesystem::path(folder) / firstNames.top()).string();
        firstNames.pop();
    }
    return paths;
}

// A recording carries no ground truth: its truth fields read -1, unknown.
class ReplaySource final : public FrameSource {
public:
    explicit ReplaySource(std::vector<Frame> frames) : frames_(std::move(frames)) {}

    void next(uint8_t* raw, MvsimFrameTruth& truth) override
    {
        const std::size_t following = (position_ + 1) % frames_.size();
        std::memcpy(raw, frames_[position_].data(), FRAME_BYTES);
        std::memcpy(raw + FRAME_BYTES, frames_[following].data(), FRAME_BYTES);
        std::memset(raw + 2 * FRAME_BYTES, 0, RAW_FRAME_BYTES - 2 * FRAME_BYTES);
        position_ = following;
        truth.finger = -1;
        truth.placement = -1;
        truth.phase = -1;
        truth.press = -1;
        truth.partial = -1;
    }

private:
    std::vector<Frame> frames_;
    std::size_t position_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> makeReplaySource(const std::string& folder)
{
    // Called from the C control functions: a failed allocation means no
    // source, never an exception.
    try {
        std::vector<Frame> frames;
        for (const std::string& path : listImageFiles(folder)) {
            Frame frame;
            std::string error;
            if (readFrame(path, frame, error)) {
                frames.push_back(std::move(frame));
            } else {
                reportSkipped(path, error);
            }
        }
        if (frames.empty()) {
            return nullptr;
        }
        return std::make_unique<ReplaySource>(std::move(frames));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "mvsim: cannot replay %s: %s\n", folder.c_str(), failure.what());
        return nullptr;
    }
}

}  // namespace mvsim
