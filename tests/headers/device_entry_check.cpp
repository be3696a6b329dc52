// Compile-time only: see device_entry_check.h.
#include "device_entry_check.h"
