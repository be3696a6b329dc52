// The contexts that sensorOpen handed out and sensorClose has not yet
// released. A handle is looked up here before its marker is read, so that a
// closed handle or a stray pointer is refused without touching its memory.
#pragma once

#include <cstddef>

namespace ravkacap {

// Handles that may be open at once: two for every device enumeration can
// list.
inline constexpr std::size_t MAX_OPEN_CONTEXTS = 256;

// Adds an open context; false when MAX_OPEN_CONTEXTS are open already.
bool registerContext(const void* context) noexcept;
// Removes it; an unknown pointer is ignored.
void unregisterContext(const void* context) noexcept;
bool isRegisteredContext(const void* context) noexcept;

}  // namespace ravkacap
