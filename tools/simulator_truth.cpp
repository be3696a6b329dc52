/*
 * Finds the simulator's truth functions in the running process by name and writes a frame's truth
 * as one CSV line, preferring the function that is told the structure's size.
 */
#include "simulator_truth.h"

#include <dlfcn.h>

#include "mvsim.h"

namespace ravkacap::tool {

SimulatorTruth::SimulatorTruth()
    : sized_(reinterpret_cast<SizedFunction>(dlsym(RTLD_DEFAULT, "mvsimGetFrameTruth"))),
      basic_(reinterpret_cast<BasicFunction>(dlsym(RTLD_DEFAULT, "mvsimLastFrameTruth")))
{
}

bool SimulatorTruth::appendLine(int device, int frame, std::string& text) const
{
    MvsimFrameTruth truth{};
    // Set beforehand, since the basic function leaves both fields alone and 0 would pass for a
    // real value.
    truth.fingerId = -1;
    truth.fingerClass = -1;
    const bool known = sized_ != nullptr ? sized_(device, &truth, static_cast<int>(sizeof truth)) == 0
                                         : basic_ != nullptr && basic_(device, &truth) == 0;
    if (!known) {
        return false;
    }
    // The order of the fields must stay that of TRUTH_CSV_HEADER.
    text += std::to_string(frame) + "," + std::to_string(truth.finger) + "," + std::to_string(truth.placement) + "," +
            std::to_string(truth.phase) + "," + std::to_string(truth.press) + "," + std::to_string(truth.partial) +
            "," + std::to_string(truth.fingerId) + "," + mvsimClassName(truth.fingerClass) + "\n";
    return true;
}

}  // namespace ravkacap::tool
