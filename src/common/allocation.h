// Heap allocation that reports failure instead of throwing.
//
// Test builds of the layers (RAVKACAP_FAULT_INJECTION) route every allocation
// through a seam that can make a chosen one fail; the shipped library has no
// seam and no counter, so distinct handles share nothing here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace ravkacap {

#if RAVKACAP_FAULT_INJECTION
// The n-th allocation from now (1 = the next one) fails; 0 turns the seam
// off. Process-wide: for tests that allocate on one thread at a time.
void failAllocationAt(int64_t n);

// Allocations made through this header since the last failAllocationAt.
int64_t allocationCount();

// True when the seam says this allocation must fail; counts the attempt.
bool allocationFailsNow();

// The two builds' templates differ, so they live in distinct namespaces: a
// program that links both never mixes them up.
inline namespace fault_injected {
#else
constexpr bool allocationFailsNow()
{
    return false;
}

inline namespace shipped {
#endif

// Zero-filled array of n elements, or null when memory cannot be had.
template <typename T>
std::unique_ptr<T[]> allocateArray(std::size_t n)
{
    if (allocationFailsNow()) {
        return nullptr;
    }
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// A single value-initialised object, or null when memory cannot be had.
template <typename T>
std::unique_ptr<T> allocateObject()
{
    if (allocationFailsNow()) {
        return nullptr;
    }
    return std::unique_ptr<T>(new (std::nothrow) T());
}

}  // inline namespace

}  // namespace ravkacap
