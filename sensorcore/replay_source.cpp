// Replays recorded frames of a folder, read once when the source is made.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "frame_source.h"
#include "image_files.h"

namespace mvsim {

namespace {

// Over a minute of frames at 15 a second, about 92 MB; a folder's first
// files by name beyond this are left out, so a huge folder cannot take all
// memory.
constexpr std::size_t MAX_REPLAY_FRAMES = 1000;

using Frame = std::vector<uint8_t>;

void reportSkipped(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "mvsim: skipping %s: %s\n", path.c_str(), reason.c_str());
}

bool isImageName(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".pgm" || extension == ".png";
}

// Any PNG of the frame size is read as grey, so that a recording saved in
// colour replays too; a PGM must hold the levels as recorded.
bool readFrame(const std::string& path, Frame& frame, std::string& error)
{
    ravkacap::GrayImage image;
    if (!ravkacap::readImageFileOfSize(path, FRAME_WIDTH, FRAME_HEIGHT, image, error)) {
        return false;
    }
    frame = std::move(image.pixels);
    return true;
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
