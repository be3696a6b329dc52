// Thinning of the binarised fingerprint frame beside OpenCV's Zhang-Suen
// thinning, and its time per pixel across sizes: on tiled fingerprints
// (thinDark/sizes), and on a solid dark disc filling the raster
// (thinDark/disc), which takes a number of iterations growing with its
// radius while only its rim changes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/thinning.h"
#include "support/frames.h"
#include "support/peer.h"

namespace {

using ravkacap::bench::FRAME_HEIGHT;
using ravkacap::bench::FRAME_WIDTH;

std::vector<uint8_t> disc(int32_t side)
{
    std::vector<uint8_t> raster(static_cast<std::size_t>(side) * static_cast<std::size_t>(side), 255);
    const int64_t centre = side / 2;
    const int64_t radius = side / 2 - 2;
    for (int64_t y = 0; y < side; ++y) {
        for (int64_t x = 0; x < side; ++x) {
            if ((x - centre) * (x - centre) + (y - centre) * (y - centre) <= radius * radius) {
                raster[static_cast<std::size_t>(y * side + x)] = 0;
            }
        }
    }
    return raster;
}

// Thinning works in place: each iteration restores the raster first (a copy,
// small beside the thinning itself).
void thinOurs(benchmark::State& state, std::vector<uint8_t> source, int32_t width, int32_t height)
{
    if (source.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    std::vector<uint8_t> raster(source.size());
    for (auto _ : state) {
        raster = source;
        ravkacap::thinDark(raster.data(), width, height);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

#if RAVKACAP_BENCH_XIMGPROC
// OpenCV thins white strokes: it gets the frame with ridges at 255.
void thinPeer(benchmark::State& state)
{
    ravkacap::bench::singleThreadedPeer();
    std::vector<uint8_t> ridges = ravkacap::bench::binarised(ravkacap::bench::fingerprintFrame());
    for (uint8_t& pixel : ridges) {
        pixel = static_cast<uint8_t>(255 - pixel);
    }
    std::vector<uint8_t> out(ridges.size());
    cv::Mat source = ravkacap::bench::asMat(ridges, FRAME_WIDTH, FRAME_HEIGHT);
    cv::Mat target = ravkacap::bench::asMat(out, FRAME_WIDTH, FRAME_HEIGHT);
    for (auto _ : state) {
        cv::ximgproc::thinning(source, target, cv::ximgproc::THINNING_ZHANGSUEN);
        benchmark::ClobberMemory();
    }
    state.SetLabel("cv::ximgproc::thinning Zhang-Suen");
    state.SetItemsProcessed(state.iterations() * FRAME_WIDTH * FRAME_HEIGHT);
}
#endif

const bool registered = [] {
    const std::vector<uint8_t>& frame = ravkacap::bench::fingerprintFrame();
    benchmark::RegisterBenchmark("thinDark/frame/ours", thinOurs,
                                 frame.empty() ? frame : ravkacap::bench::binarised(frame), FRAME_WIDTH, FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_XIMGPROC
    benchmark::RegisterBenchmark("thinDark/frame/peer", thinPeer)->Unit(benchmark::kMicrosecond);
#endif
    for (const int32_t side : {64, 128, 256, 512, 1024}) {
        const std::vector<uint8_t> tiled = ravkacap::bench::fingerprintRaster(side, side);
        benchmark::RegisterBenchmark(("thinDark/sizes/" + std::to_string(side) + "/ours").c_str(), thinOurs,
                                     frame.empty() ? frame : ravkacap::bench::binarised(tiled), side, side)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("thinDark/disc/" + std::to_string(side) + "/ours").c_str(), thinOurs, disc(side),
                                     side, side)
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace
