// Temporary stand-ins until the synthetic and replay sources land; the real
// definitions override these weak ones.
#include "frame_source.h"

namespace mvsim {

__attribute__((weak)) std::unique_ptr<FrameSource> makeSyntheticSource(const MvsimScenario&)
{
    return makeTestPatternSource();
}

__attribute__((weak)) std::unique_ptr<FrameSource> makeReplaySource(const std::string&)
{
    return nullptr;
}

}  // namespace mvsim
