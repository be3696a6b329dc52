// What the library passes to the sensor core: vendor, options, lines, levels.
#pragma once

#include <cstdint>

namespace ravkacap {

// The sensor family's vendor identifier, as the core knows it.
inline constexpr uint16_t SENSOR_VENDOR_ID = 0x5A17;
inline constexpr int MAX_ENUM_ENTRIES = 128;
inline constexpr uint16_t PRODUCT_CODE_FIRST = 0x0300;
inline constexpr uint16_t PRODUCT_CODE_LAST = 0x03FF;

inline constexpr int OPEN_ARGUMENT = 1;
inline constexpr int REBOOT_EX_MODE = 1;
inline constexpr int SERIAL_NUMBER_CAPACITY = 64;

inline constexpr int CORE_OPTION_CAPABILITY = 0;  // 1: lines 21 and 83 are handled
inline constexpr int CORE_OPTION_STATUS = 4;      // non-zero: ready

inline constexpr int LINE_21 = 21;
inline constexpr int LINE_48 = 48;
inline constexpr int LINE_49 = 49;
inline constexpr int LINE_83 = 83;

inline constexpr int LINE_21_RAW = 15;
inline constexpr int LINE_21_OFF = 0;
inline constexpr int LINE_48_OFF = 0;
inline constexpr int LINE_48_RAW = 1;
inline constexpr int LINE_48_DETECTED = 3;
inline constexpr int LINE_49_ON = 1;
inline constexpr int LINE_83_ON = 1;

// A sensor of this type captures raw in mode 0 as well.
inline constexpr int32_t SENSOR_TYPE_RAW_DEFAULT = 1;

}  // namespace ravkacap
