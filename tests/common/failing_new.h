// The program's operator new, which can be told to fail: linked into a test
// program, it replaces every form of new and delete, so that allocations in
// the simulator's library fail too.
#pragma once

namespace ravkacap::test {

// The n-th allocation from now fails (0: the next one); negative: none does.
void failNewAfter(long allocations);

// True when an allocation has failed since the last failNewAfter.
bool newHasFailed();

}  // namespace ravkacap::test
