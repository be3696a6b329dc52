// Replays recorded frames of a folder, read once when the source is made.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "frame_folder.h"
#include "frame_source.h"
#include "image_files.h"
#include "printable_text.h"

namespace mvsim {

namespace {

// Over a minute of frames at 15 a second, about 92 MB; a folder's first
// files by name beyond this are left out, so a huge folder cannot take all
// memory.
constexpr std::size_t MAX_REPLAY_FRAMES = 1000;

using Frame = std::vector<uint8_t>;

void reportSkipped(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "mvsim: skipping %s: %s\n", ravkacap::printableText(path).c_str(),
                 ravkacap::printableText(reason).c_str());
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

// The first MAX_REPLAY_FRAMES .pgm and .png files in frame order; more are
// reported and left out.
std::vector<std::string> listImageFiles(const std::string& folder)
{
    std::size_t total = 0;
    std::vector<std::string> paths = ravkacap::listFrameFiles(folder, MAX_REPLAY_FRAMES, total);
    if (total > MAX_REPLAY_FRAMES) {
        std::fprintf(stderr, "mvsim: %s holds %zu image files; replaying the first %zu by name\n",
                     ravkacap::printableText(folder).c_str(), total, MAX_REPLAY_FRAMES);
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
        truth.fingerId = -1;
        truth.fingerClass = -1;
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
        std::fprintf(stderr, "mvsim: cannot replay %s: %s\n", ravkacap::printableText(folder).c_str(),
                     ravkacap::printableText(failure.what()).c_str());
        return nullptr;
    }
}

}  // namespace mvsim
