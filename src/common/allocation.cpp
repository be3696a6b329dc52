/*
 * Counts allocation attempts and singles out the n-th after failAllocationAt(n) to fail; 0 fails
 * none.
 */
#include "common/allocation.h"

namespace ravkacap {

namespace {
int failAt = 0;
int attempts = 0;
}  // namespace

void failAllocationAt(int n)
{
    failAt = n;
    attempts = 0;
}

int allocationCount()
{
    return attempts;
}

bool allocationFailsNow()
{
    ++attempts;
    return failAt > 0 && attempts == failAt;
}

}  // namespace ravkacap
