// Heap allocation that reports failure instead of throwing.
//
// Every allocation of the library goes through these helpers, and they use
// only the nothrow forms of new: a test program that replaces operator new
// (tests/common/failing_new.h) makes any of them fail, and the shipped
// library carries no seam and no counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace ravkacap {

// Zero-filled array of n elements, or null when memory cannot be had.
template <typename T>
std::unique_ptr<T[]> allocateArray(std::size_t n)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[n]());
}

// A single value-initialised object, or null when memory cannot be had.
template <typename T>
std::unique_ptr<T> allocateObject()
{
    return std::unique_ptr<T>(new (std::nothrow) T());
}

}  // namespace ravkacap
