// Thinning of the binarised fingerprint frame and of a solid dark square of
// the frame's size beside OpenCV's Zhang-Suen thinning, and its time per
// pixel across sizes: on tiled fingerprints (thinDark/sizes), and on a solid
// dark disc filling the raster (thinDark/disc), which takes a number of
// iterations growing with its radius while only its rim changes. Squares
// taller than 2048 rows (thinDark/tall) once took a slower path.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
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

// A dark rectangle over the middle three quarters of each side, on white.
std::vector<uint8_t> square(int32_t width, int32_t height)
{
    std::vector<uint8_t> raster(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    for (int32_t y = height / 8; y < height - height / 8; ++y) {
        for (int32_t x = width / 8; x < width - width / 8; ++x) {
            raster[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 0;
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
// OpenCV thins white strokes: it gets the raster with the dark set at 255.
void thinPeer(benchmark::State& state, std::vector<uint8_t> ridges)
{
    ravkacap::bench::singleThreadedPeer();
    if (ridges.empty()) {
        state.SkipWithError("no frame");
        return;
    }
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
    benchmark::RegisterBenchmark("thinDark/frame/peer", thinPeer,
                                 frame.empty() ? frame : ravkacap::bench::binarised(frame))
        ->Unit(benchmark::kMicrosecond);
#endif
    benchmark::RegisterBenchmark("thinDark/square/ours", thinOurs, square(FRAME_WIDTH, FRAME_HEIGHT), FRAME_WIDTH,
                                 FRAME_HEIGHT)
        ->Unit(benchmark::kMicrosecond);
#if RAVKACAP_BENCH_XIMGPROC
    benchmark::RegisterBenchmark("thinDark/square/peer", thinPeer, square(FRAME_WIDTH, FRAME_HEIGHT))
        ->Unit(benchmark::kMicrosecond);
#endif
    for (const auto& [width, height] : {std::pair{2048, 2048}, std::pair{2048, 2049}, std::pair{4096, 4096}}) {
        benchmark::RegisterBenchmark(
            ("thinDark/tall/" + std::to_string(width) + "x" + std::to_string(height) + "/ours").c_str(), thinOurs,
            square(width, height), width, height)
            ->Unit(benchmark::kMillisecond);
    }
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
