// Box means on a full 256 x 360 frame. The time per pixel should not grow
// with the radius; the counters show the heap each call takes (boxMean: its
// saved rows and column sums, mean3x3: nothing).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/box_mean.h"
#include "support/heap_use.h"

namespace {

constexpr int32_t WIDTH = 256;
constexpr int32_t HEIGHT = 360;

std::vector<uint8_t> frame()
{
    std::mt19937 generator(1);
    std::uniform_int_distribution<int> level(0, 255);
    std::vector<uint8_t> image(static_cast<std::size_t>(WIDTH) * HEIGHT);
    for (uint8_t& pixel : image) {
        pixel = static_cast<uint8_t>(level(generator));
    }
    return image;
}

template <typename Filter>
ravkacap::bench::HeapUse measureHeap(benchmark::State& state, std::vector<uint8_t>& image, Filter filter)
{
    const auto use = ravkacap::bench::measureHeapUse([&] { filter(image.data()); });
    ravkacap::bench::reportHeapUse(state, use);
    return use;
}

void boxMeanFrame(benchmark::State& state)
{
    const auto radius = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> image = frame();
    auto filter = [radius](uint8_t* pixels) { ravkacap::boxMean(pixels, WIDTH, HEIGHT, radius); };
    for (auto _ : state) {
        filter(image.data());
        benchmark::ClobberMemory();
    }
    const auto use = measureHeap(state, image, filter);
    // Heap beyond the column sums, in rows: at most 2r + 1.
    state.counters["saved_rows"] = static_cast<double>(use.bytes - WIDTH * sizeof(int32_t)) / WIDTH;
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(boxMeanFrame)->Arg(1)->Arg(4)->Arg(20)->Arg(64)->Arg(179)->Arg(400);

void mean3x3Frame(benchmark::State& state)
{
    std::vector<uint8_t> image = frame();
    auto filter = [](uint8_t* pixels) { ravkacap::mean3x3(pixels, WIDTH, HEIGHT); };
    for (auto _ : state) {
        filter(image.data());
        benchmark::ClobberMemory();
    }
    measureHeap(state, image, filter);
    state.SetItemsProcessed(state.iterations() * WIDTH * HEIGHT);
}
BENCHMARK(mean3x3Frame);

}  // namespace
