// Every exported function of the simulator runs its body through guardedCall:
// a C caller cannot handle a C++ exception (in practice, std::bad_alloc), so
// it gets the function's failure result instead.
#pragma once

namespace mvsim {

template <typename Result, typename Body>
Result guardedCall(Result failure, Body body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <typename Body>
void guardedCall(Body body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

}  // namespace mvsim
