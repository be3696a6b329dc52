// The master print of a synthetic finger: its whole ridge pattern, grown once
// and then sampled by every impression of that finger.
#pragma once

#include <memory>
#include <vector>

#include "orientation_field.h"

namespace mvsim {

struct MasterPrint {
    FingerDesign design;
    int width = FINGER_CANVAS_WIDTH;
    int height = FINGER_CANVAS_HEIGHT;
    // Per pixel, row-major, in [-1, 1]: 1 on a ridge crest, -1 in the middle
    // of a valley. The profile across a ridge is close to a sine, so a level
    // cut through it gives thick ridges (low level) or thin ones (high).
    std::vector<float> ridge;
    // Per pixel, how dark the ridges print there, about 0.6 to 1.15: some
    // areas of skin press harder or are moister than others.
    std::vector<float> tone;
    // The two side by side, ridge then tone for each pixel: what impressions
    // sample, two neighbours from one cache line instead of two.
    std::vector<float> texels;

    float at(int x, int y) const { return ridge[static_cast<size_t>(y) * width + x]; }
};

// Grows the ridge pattern of a finger: a few random seeds spread by repeated
// filtering with a Gabor kernel tuned to the local ridge angle and period,
// clipped after each pass, until the pattern fills the canvas; then pores,
// dry patches and an occasional crease. Costs some tens of milliseconds.
MVSIM_INTERNAL_API std::unique_ptr<MasterPrint> growMasterPrint(const FingerDesign& design);

}  // namespace mvsim
