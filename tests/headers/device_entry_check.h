/* Both public headers define DeviceEntry under one guard, so whichever comes
   first supplies it. Each source that includes this file is compiled once
   with ravkacap.h first and once with mvsensorcore.h first (CORE_HEADER_FIRST),
   as C and as C++: the first header must stand alone, its record must have
   the one layout below, and the second header must then still compile. */
#ifndef DEVICE_ENTRY_CHECK_H
#define DEVICE_ENTRY_CHECK_H

#ifdef CORE_HEADER_FIRST
#include "mvsensorcore.h"
#else
#include "ravkacap.h"
#endif

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <type_traits>
#define ENTRY_CHECK(condition) static_assert(condition, #condition)
#define ENTRY_IS_UINT16(value) std::is_same_v<std::remove_cvref_t<decltype(value)>, uint16_t>
#else
#define ENTRY_CHECK(condition) _Static_assert(condition, #condition)
#define ENTRY_IS_UINT16(value) _Generic((value), uint16_t : 1, default : 0)
#endif

#define ENTRY_FIELD(name) (((DeviceEntry*)0)->name)

ENTRY_CHECK(sizeof(DeviceEntry) == 84);
ENTRY_CHECK(offsetof(DeviceEntry, reserved) == 0);
ENTRY_CHECK(sizeof(ENTRY_FIELD(reserved)) == 2);
ENTRY_CHECK(offsetof(DeviceEntry, productCode) == 2);
ENTRY_CHECK(ENTRY_IS_UINT16(ENTRY_FIELD(productCode)));
ENTRY_CHECK(offsetof(DeviceEntry, opaque) == 4);
ENTRY_CHECK(sizeof(ENTRY_FIELD(opaque)) == 80);

#include "mvsensorcore.h"
#include "ravkacap.h"

#endif /* DEVICE_ENTRY_CHECK_H */
