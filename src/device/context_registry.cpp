/*
 * Keeps the addresses of the open contexts in one process-wide table behind a mutex, so that
 * adding, removing and looking up may come from different threads. The filled slots stay packed at
 * the front, in no particular order, and a search stops at the count. The addresses are compared
 * here and never dereferenced.
 */
#include "device/context_registry.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace ravkacap {

namespace {

// A fixed table: registering allocates nothing, and a look-up scans only the
// open contexts, usually one or two.
struct Registry {
    std::mutex mutex;
    std::array<const void*, MAX_OPEN_CONTEXTS> open{};
    std::size_t count = 0;
};

Registry& registry() noexcept
{
    static Registry instance;
    return instance;
}

}  // namespace

bool registerContext(const void* context) noexcept
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.count == r.open.size()) {
        return false;
    }
    r.open[r.count++] = context;
    return true;
}

void unregisterContext(const void* context) noexcept
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto end = r.open.begin() + static_cast<std::ptrdiff_t>(r.count);
    const auto found = std::find(r.open.begin(), end, context);
    // The last entry moves into the freed slot: removing A from A, B, C leaves C, B.
    if (found != end) {
        *found = r.open[--r.count];
        r.open[r.count] = nullptr;
    }
}

bool isRegisteredContext(const void* context) noexcept
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto end = r.open.begin() + static_cast<std::ptrdiff_t>(r.count);
    return std::find(r.open.begin(), end, context) != end;
}

}  // namespace ravkacap
