#include <cstring>

#include "frame_source.h"

namespace mvsim {

namespace {

// Diagonal bands on a bright field: a fixed picture to check orientation and
// geometry of a capture. It shows no finger.
class TestPatternSource final : public FrameSource {
public:
    void next(uint8_t* raw, MvsimFrameTruth& truth) override
    {
        for (int y = 0; y < FRAME_HEIGHT; ++y) {
            for (int x = 0; x < FRAME_WIDTH; ++x) {
                const int band = ((x + y) / 16) % 4;
                raw[y * FRAME_WIDTH + x] = static_cast<uint8_t>(160 + band * 30);
            }
        }
        // A dark corner mark shows the top left.
        for (int y = 0; y < 8; ++y) {
            std::memset(raw + y * FRAME_WIDTH, 0, 8);
        }
        std::memcpy(raw + FRAME_BYTES, raw, FRAME_BYTES);
        std::memset(raw + 2 * FRAME_BYTES, 0, RAW_FRAME_BYTES - 2 * FRAME_BYTES);
        truth.finger = 0;
        truth.placement = -1;
        truth.phase = MVSIM_PHASE_EMPTY;
    }
};

}  // namespace

std::unique_ptr<FrameSource> makeTestPatternSource()
{
    return std::make_unique<TestPatternSource>();
}

}  // namespace mvsim
