// The replacement pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "common/failing_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using ravkacap::test::Allocations;

std::atomic<int64_t> failAt{0};
std::atomic<int64_t> attempts{0};
std::atomic<bool> countsAny{false};
std::atomic<bool> failureHappened{false};

// Counts the attempt when the seam counts its kind; true when it must fail.
bool failsNow(bool nothrowForm)
{
    if (!nothrowForm && !countsAny.load(std::memory_order_relaxed)) {
        return false;
    }
    const int64_t attempt = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    if (attempt != failAt.load(std::memory_order_relaxed)) {
        return false;
    }
    failureHappened.store(true, std::memory_order_relaxed);
    return true;
}

void* allocate(std::size_t size, bool nothrowForm)
{
    if (failsNow(nothrowForm)) {
        return nullptr;
    }
    return std::malloc(size != 0 ? size : 1);
}

void* allocateOrThrow(std::size_t size)
{
    if (void* memory = allocate(size, false)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

namespace ravkacap::test {

void failAllocationAt(int64_t n, Allocations which)
{
    // Off while the settings change, so that no count mixes two kinds.
    failAt.store(0, std::memory_order_relaxed);
    countsAny.store(which == Allocations::ANY, std::memory_order_relaxed);
    attempts.store(0, std::memory_order_relaxed);
    failureHappened.store(false, std::memory_order_relaxed);
    failAt.store(n, std::memory_order_relaxed);
}

int64_t allocationCount()
{
    return attempts.load(std::memory_order_relaxed);
}

bool allocationHasFailed()
{
    return failureHappened.load(std::memory_order_relaxed);
}

}  // namespace ravkacap::test

// Every form goes through allocate, so that a sanitiser sees one allocator
// and one deallocator.
void* operator new(std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new[](std::size_t size)
{
    return allocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, true);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, true);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}
