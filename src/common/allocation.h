// Heap allocation that reports failure instead of throwing, with a seam that
// lets tests make a chosen allocation fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace ravkacap {

// Test seam: the n-th allocation from now (1 = the next one) fails; 0 turns
// the seam off. Process-wide, not thread-safe: for single-threaded tests.
void failAllocationAt(int n);

// Counts allocations made through this header since the last failAllocationAt.
int allocationCount();

// True when the seam says this allocation must fail; counts the attempt.
bool allocationFailsNow();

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

}  // namespace ravkacap
