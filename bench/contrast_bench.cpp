// Contrast enhancement of a full 256 x 360 frame beside OpenCV's CLAHE with
// 8 x 8 tiles on the same frames: a resting finger from the simulated
// sensor, which takes the block analysis and the local mapping; uniform
// frames of level 100, only flattened, and of level 255, flattened after the
// block analysis finds every block plain. The counters show the heap each
// call of ours takes.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/contrast.h"
#include "support/frames.h"
#include "support/heap_use.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

// The call works in place: each iteration restores the frame first (a copy
// of 92160 bytes, small beside the enhancement; the peer copies as well).
void enhanceOurs(benchmark::State& state, std::vector<uint8_t> source)
{
    if (source.size() != static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<uint8_t> image(source.size());
    for (auto _ : state) {
        image = source;
        ravkacap::enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    image = source;
    ravkacap::bench::reportHeapUse(state, ravkacap::bench::measureHeapUse([&] {
                                       ravkacap::enhanceContrast(image.data(), FRAME_WIDTH, FRAME_HEIGHT);
                                   }));
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}

#if RAVKACAP_BENCH_OPENCV
void enhancePeer(benchmark::State& state, std::vector<uint8_t> source)
{
    if (source.size() != static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT) {
        state.SkipWithError("no frame");
        return;
    }
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image(source.size());
    std::vector<uint8_t> out(source.size());
    cv::Mat input = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, FRAME_WIDTH, FRAME_HEIGHT);
    const cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(40.0, cv::Size(8, 8));
    for (auto _ : state) {
        image = source;
        clahe->apply(input, target);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::CLAHE 8 x 8 tiles");
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
#endif

std::vector<uint8_t> uniformFrame(uint8_t level)
{
    return std::vector<uint8_t>(static_cast<std::size_t>(FRAME_WIDTH) * FRAME_HEIGHT, level);
}

const bool registered = [] {
    const struct {
        const char* name;
        std::vector<uint8_t> frame;
    } cases[] = {
        {"fingerprint", ravkacap::bench::fingerprintFrame()},
        {"uniform100", uniformFrame(100)},
        {"uniform255", uniformFrame(255)},
    };
    for (const auto& c : cases) {
        const std::string key = std::string("enhanceContrast/") + c.name;
        benchmark::RegisterBenchmark((key + "/ours").c_str(), enhanceOurs, c.frame)->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
        benchmark::RegisterBenchmark((key + "/peer").c_str(), enhancePeer, c.frame)->Unit(benchmark::kMicrosecond);
#endif
    }
    return true;
}();

}  // namespace
