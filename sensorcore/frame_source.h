// Where a simulated device's frames come from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mvsensorcore.h"
#include "mvsim.h"

// Gives an internal function default visibility, so that the simulator's own
// tests can reach it through the shared library; not part of the control API.
#define MVSIM_INTERNAL_API __attribute__((visibility("default")))

namespace mvsim {

inline constexpr int FRAME_WIDTH = 256;
inline constexpr int FRAME_HEIGHT = 360;
inline constexpr int FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT;
// A raw buffer holds image one, image two (the next exposure), then padding.
inline constexpr int RAW_FRAME_BYTES = MVFPI_FRAME_BYTES;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Writes the next raw buffer (RAW_FRAME_BYTES) and what it shows;
    // truth.index is filled by the caller.
    virtual void next(uint8_t* raw, MvsimFrameTruth& truth) = 0;
};

// Synthetic finger placements, deterministic for a scenario and pool. With
// fingers > 0 every placement takes one of that many fingers at random.
MVSIM_INTERNAL_API std::unique_ptr<FrameSource> makeSyntheticSource(const MvsimScenario& scenario, int fingers = 0);
// Recorded 256 x 360 frames of a folder (PGM, and PNG where built with
// libpng), in name order, looping; null when none can be read.
MVSIM_INTERNAL_API std::unique_ptr<FrameSource> makeReplaySource(const std::string& folder);
// A fixed test pattern: diagonal bands, no finger.
MVSIM_INTERNAL_API std::unique_ptr<FrameSource> makeTestPatternSource();

}  // namespace mvsim
