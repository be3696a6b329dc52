// The allocation-failure seam, compiled only into the test builds of the
// layers. Atomic, so that a test that opens handles on several threads stays
// well defined, though a chosen failure then lands on whichever comes first.
#include "common/allocation.h"

#include <atomic>

namespace ravkacap {

namespace {
std::atomic<int64_t> failAt{0};
std::atomic<int64_t> attempts{0};
}  // namespace

void failAllocationAt(int64_t n)
{
    attempts.store(0, std::memory_order_relaxed);
    failAt.store(n, std::memory_order_relaxed);
}

int64_t allocationCount()
{
    return attempts.load(std::memory_order_relaxed);
}

bool allocationFailsNow()
{
    const int64_t attempt = attempts.fetch_add(1, std::memory_order_relaxed) + 1;
    const int64_t target = failAt.load(std::memory_order_relaxed);
    return target > 0 && attempt == target;
}

}  // namespace ravkacap
