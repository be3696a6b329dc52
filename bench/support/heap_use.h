// The heap a measured call takes. The library gets its working storage
// through nothrow new[]; linking this file's replacement of it into a
// benchmark records those requests while a measurement runs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

namespace ravkacap::bench {

struct HeapUse {
    std::size_t bytes = 0;
    int allocations = 0;
};

void startHeapRecording();
HeapUse stopHeapRecording();

// Runs call once and returns what it took.
template <typename Call>
HeapUse measureHeapUse(Call call)
{
    startHeapRecording();
    call();
    return stopHeapRecording();
}

// Shows it beside the timings as the counters heap_bytes and allocations.
inline void reportHeapUse(benchmark::State& state, const HeapUse& use)
{
    state.counters["heap_bytes"] = static_cast<double>(use.bytes);
    state.counters["allocations"] = use.allocations;
}

}  // namespace ravkacap::bench
