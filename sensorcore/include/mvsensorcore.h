/*
 * The sensor-core interface: the twelve functions through which the library
 * reaches the hardware. This project's libmvsensorcore.so is a simulator
 * that answers them; a platform's own core replaces it at deployment.
 */
#ifndef MVSENSORCORE_H
#define MVSENSORCORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MVFPI_API __attribute__((visibility("default")))
#else
#define MVFPI_API
#endif

/* Bytes of the frame buffer that MVFPI_GetImage fills: the 256 x 360 image,
   the next exposure behind it, then padding. */
#define MVFPI_FRAME_BYTES 307200

/* One attached device: product code little-endian in bytes 2 and 3, the rest
   is the core's own. ravkacap.h defines the same record under the same
   guard, so the two headers can be included in either order. */
#ifndef DEVICE_ENTRY_DEFINED
#define DEVICE_ENTRY_DEFINED
typedef struct DeviceEntry {
    uint8_t reserved[2];
    uint16_t productCode;
    uint8_t opaque[80];
} DeviceEntry; /* 84 bytes */
#endif

/* Fills at most capacity entries with devices of vendorId; returns the count. */
MVFPI_API int MVFPI_EnumDevice(uint16_t vendorId, int reserved, DeviceEntry* entries, int capacity, int flags);
/* Opens the device of an entry; null on failure. */
MVFPI_API void* MVFPI_Open(const DeviceEntry* entry, int a, int b);
MVFPI_API int MVFPI_Close(void* device);
/* 0: one raw frame written; other values: failure. */
MVFPI_API int MVFPI_GetImage(void* device, unsigned char* frame, int capacity);
MVFPI_API int MVFPI_GetOption(void* device, int option, int* value);
MVFPI_API int MVFPI_SetGPIO(void* device, int line, int level);
MVFPI_API int MVFPI_GetSerialNumber(void* device, char* text, uint8_t capacity);
MVFPI_API int MVFPI_GetType(void* device, int* type);
MVFPI_API int MVFPI_Reboot(void* device);
MVFPI_API int MVFPI_RebootEx(const DeviceEntry* entry, int mode);
MVFPI_API int MVFPI_UpgradeFirmware(void* device, const unsigned char* data, int length);
MVFPI_API int MVFPI_SetLogLevel(int level);

#ifdef __cplusplus
}
#endif

#endif /* MVSENSORCORE_H */
