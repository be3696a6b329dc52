// Pixel operations on the fingerprint frame; invertImage beside OpenCV's
// bitwise_not. The time per pixel should not grow with the raster's size
// (ROUTINE/sizes/<side>/ours). None of them takes heap (see the counters).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/pixel_ops.h"
#include "support/frames.h"
#include "support/heap_use.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

using Operation = void (*)(uint8_t* image, int32_t width, int32_t height);

// Each iteration works on the previous result. The operations cost the same
// whatever the content, except suppressSpikes, whose corrections depend on
// it: that one starts every iteration from the frame again, and its time
// includes that copy.
void runInPlace(benchmark::State& state, std::vector<uint8_t> image, int32_t width, int32_t height, Operation operation,
                bool restore)
{
    // Checked before the copy and the loop, so no operation is handed an empty raster.
    if (image.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    const std::vector<uint8_t> original = image;
    for (auto _ : state) {
        if (restore) {
            // Copies into the existing storage, so restoring takes no heap inside the timed loop.
            std::memcpy(image.data(), original.data(), original.size());
        }
        operation(image.data(), width, height);
        benchmark::ClobberMemory();
    }
    // Runs the operation once more, on whatever the last iteration left in the raster, and outside
    // the measured time.
    ravkacap::bench::reportHeapUse(state,
                                   ravkacap::bench::measureHeapUse([&] { operation(image.data(), width, height); }));
    state.SetItemsProcessed(state.iterations() * width * height);
}

// The name also decides whether a peer is registered; restore is passed on to runInPlace.
struct Routine {
    const char* name;
    Operation operation;
    bool restore;
};

// Lambdas without captures convert to the plain Operation pointer. They fit routines with further
// parameters to its three arguments, fixing 16 for reduceLevels and a null pointer for smooth2x2.
const Routine ROUTINES[] = {
    {"reduceLevels", [](uint8_t* p, int32_t w, int32_t h) { ravkacap::reduceLevels(p, w, h, 16); }, false},
    {"invertImage", ravkacap::invertImage, false},
    {"smooth2x2", [](uint8_t* p, int32_t w, int32_t h) { ravkacap::smooth2x2(p, w, h, nullptr); }, false},
    {"interpolateLattice", ravkacap::interpolateLattice, false},
    {"whitenAboveMean", ravkacap::whitenAboveMean, false},
    {"suppressSpikes", [](uint8_t* p, int32_t w, int32_t h) { ravkacap::suppressSpikes(p, w, h); }, true},
};

// runInPlace takes the raster by value, so the operation changes its own vector and the next
// benchmark starts from an unchanged frame.
void onFrame(benchmark::State& state, Routine routine)
{
    runInPlace(state, ravkacap::bench::fingerprintFrame(), FRAME_WIDTH, FRAME_HEIGHT, routine.operation,
               routine.restore);
}

void onSquare(benchmark::State& state, Routine routine, int32_t side)
{
    runInPlace(state, ravkacap::bench::fingerprintRaster(side, side), side, side, routine.operation, routine.restore);
}

#if RAVKACAP_BENCH_OPENCV
// Source and destination are the same raster, so successive iterations invert back and forth: 200
// becomes 55, then 200 again. The work is the same either way.
void bitwiseNotPeer(benchmark::State& state)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> image = ravkacap::bench::fingerprintFrame();
    cv::Mat raster = ravkacap::bench::asMat(image, FRAME_WIDTH, FRAME_HEIGHT);
    for (auto _ : state) {
        cv::bitwise_not(raster, raster);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::bitwise_not in place");
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
#endif

// Runs during static initialisation, before main. Each of the six routines gets one benchmark on
// the frame and five on squares, 36 in all, besides the peer.
const bool registered = [] {
    for (const Routine& routine : ROUTINES) {
        const std::string name = routine.name;
        benchmark::RegisterBenchmark((name + "/frame/ours").c_str(), onFrame, routine)->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_OPENCV
        // Matched by the table's name, so renaming that row would drop the peer without any error.
        if (name == "invertImage") {
            benchmark::RegisterBenchmark((name + "/frame/peer").c_str(), bitwiseNotPeer)->Unit(benchmark::kMicrosecond);
        }
#endif
        for (const int32_t side : {64, 128, 256, 512, 1024}) {
            // The routine is handed over by value and stored with the benchmark, so it does not
            // depend on the loop variable when the run starts later.
            benchmark::RegisterBenchmark((name + "/sizes/" + std::to_string(side) + "/ours").c_str(), onSquare, routine,
                                         side)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    return true;
}();

}  // namespace
