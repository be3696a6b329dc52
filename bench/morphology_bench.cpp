// Erosion and dilation with a fixed element and the disc of side 15, and
// thinning, on a binary ridge pattern of a full 256 x 360 capture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "imaging/morphology.h"
#include "imaging/thinning.h"

namespace {

constexpr int32_t WIDTH = 256;
constexpr int32_t HEIGHT = 360;

// Slanted, slightly curved dark ridges about 9 pixels apart, as on a
// binarised fingerprint: half the pixels dark, many edges.
std::vector<uint8_t> ridgePattern()
{
    std::vector<uint8_t> raster(static_cast<std::size_t>(WIDTH * HEIGHT));
    for (int32_t y = 0; y < HEIGHT; ++y) {
        for (int32_t x = 0; x < WIDTH; ++x) {
            const double phase = (x * 0.8 + y * 0.6 + 0.002 * x * y) * 2.0 * 3.14159265358979 / 9.0;
            raster[static_cast<std::size_t>(y * WIDTH + x)] = std::sin(phase) > 0.0 ? 0 : 255;
        }
    }
    return raster;
}

using Routine = int32_t (*)(uint8_t*, uint8_t*, int32_t, int32_t, int32_t, const uint8_t*, int32_t);

void runRoutine(benchmark::State& state, Routine routine, int32_t code, int32_t n)
{
    std::vector<uint8_t> source = ridgePattern();
    std::vector<uint8_t> out(source.size());
    for (auto _ : state) {
        routine(source.data(), out.data(), code, WIDTH, HEIGHT, nullptr, n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

void erodeFixed(benchmark::State& state)
{
    runRoutine(state, ravkacap::erodeDark, ravkacap::STRUCT_ELEMENT_ROUND_5, 0);
}

void dilateFixed(benchmark::State& state)
{
    runRoutine(state, ravkacap::dilateDark, ravkacap::STRUCT_ELEMENT_ROUND_5, 0);
}

void erodeDisc15(benchmark::State& state)
{
    runRoutine(state, ravkacap::erodeDark, 0, 15);
}

void dilateDisc15(benchmark::State& state)
{
    runRoutine(state, ravkacap::dilateDark, 0, 15);
}

// Thinning works in place: each iteration restores the pattern first (a copy
// of 92160 bytes, small beside the thinning itself).
void thinRidges(benchmark::State& state)
{
    const std::vector<uint8_t> source = ridgePattern();
    std::vector<uint8_t> raster(source.size());
    for (auto _ : state) {
        raster = source;
        ravkacap::thinDark(raster.data(), WIDTH, HEIGHT);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}

}  // namespace

BENCHMARK(erodeFixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(dilateFixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(erodeDisc15)->Unit(benchmark::kMicrosecond);
BENCHMARK(dilateDisc15)->Unit(benchmark::kMicrosecond);
BENCHMARK(thinRidges)->Unit(benchmark::kMicrosecond);
