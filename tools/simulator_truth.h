// truth.csv of a recording: the simulator's ground truth of each frame it
// delivered, for 'ravkacap record' and the viewer alike.
#pragma once

#include <string>

struct MvsimFrameTruth;

namespace ravkacap::tool {

// The first line of truth.csv.
inline constexpr char TRUTH_CSV_HEADER[] = "frame,finger,placement,phase,press,partial,finger_id,finger_class\n";

// The simulator's truth functions, looked up by name: a real core has
// neither, and the recording then carries no truth. A simulator older than
// the finger identities has only mvsimLastFrameTruth, which fills the first
// six fields; its fingers read -1 (unknown).
class SimulatorTruth {
public:
    using BasicFunction = int (*)(int device, MvsimFrameTruth* out);
    using SizedFunction = int (*)(int device, MvsimFrameTruth* out, int size);

    // Those of the process's sensor core, where it has them.
    SimulatorTruth();
    SimulatorTruth(SizedFunction sized, BasicFunction basic) : sized_(sized), basic_(basic) {}

    // False on a real core: no truth.csv is written.
    bool available() const { return sized_ != nullptr || basic_ != nullptr; }

    // Appends the line of the device's last frame, numbered frame, to text;
    // false, with text as it was, where the simulator has none.
    bool appendLine(int device, int frame, std::string& text) const;

private:
    SizedFunction sized_;
    BasicFunction basic_;
};

}  // namespace ravkacap::tool
