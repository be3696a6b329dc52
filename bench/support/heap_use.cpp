/*
 * Replaces nothrow array new with a form that adds up sizes and calls between start and stop, then
 * forwards to the throwing form and turns its exception into null.
 */
#include "heap_use.h"

#include <new>

namespace {

bool recording = false;
ravkacap::bench::HeapUse recorded;

}  // namespace

namespace ravkacap::bench {

void startHeapRecording()
{
    recorded = {};
    recording = true;
}

HeapUse stopHeapRecording()
{
    recording = false;
    return recorded;
}

}  // namespace ravkacap::bench

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    if (recording) {
        recorded.bytes += size;
        ++recorded.allocations;
    }
    try {
        return ::operator new[](size);
    } catch (...) {
        return nullptr;
    }
}
