// The one allocation-failure seam of the tests: the program's operator new,
// which can be told to fail. Linked into a test program (test_failing_new),
// it replaces every form of new and delete, in the program and in the shared
// libraries it loads; the shipped library has no seam of its own.
#pragma once

#include <cstdint>

namespace ravkacap::test {

// Which allocations the seam counts and fails. The library allocates only
// through common/allocation.h, whose helpers use the nothrow forms, which
// nothing else in a test program uses: LIBRARY counts those alone, so a
// test reaches the library's failure paths without failing the simulator's
// or its own allocations. ANY counts every form.
enum class Allocations { LIBRARY, ANY };

// The n-th allocation of the kind from now (1 = the next one) fails; 0
// turns the seam off. Process-wide: for tests that allocate on one thread
// at a time.
void failAllocationAt(int64_t n, Allocations which = Allocations::LIBRARY);

// Allocations of the kind chosen by the last failAllocationAt, since then.
int64_t allocationCount();

// True when an allocation has failed since the last failAllocationAt.
bool allocationHasFailed();

}  // namespace ravkacap::test
