/** @file
 * ravkacap: capture from a family of fingerprint sensors.
 *
 * A flat C interface of 18 functions. An application enumerates the sensors,
 * opens one, polls sensorCapture for 8-bit 256 x 360 images, reads and sets
 * numbered parameters, and runs the maintenance calls. The library reaches
 * the hardware only through the sensor-core library libmvsensorcore.so.
 *
 * Conventions
 * - Every function but sensorSetLogLevel returns an int. Success is 0, or a
 *   count or length where stated; failures are the negative SENSOR_ERR_ codes
 *   below. No function throws, logs or keeps a caller's pointer.
 * - A handle is the opaque pointer returned by sensorOpen. It stays valid
 *   until sensorClose. A handle must not be used by two threads at once;
 *   distinct handles are independent. The library starts no thread.
 * - Handles are not all checked alike: sensorStatus, sensorCheck,
 *   sensorReboot, sensorUpgrade, sensorReOpen, sensorClose and sensorCapture
 *   accept only a handle that sensorOpen returned and sensorClose has not yet
 *   released, with the marker word at the start of its record: a closed
 *   handle or a stray pointer is refused without being read. The four
 *   parameter functions check only for null, so never pass them a closed
 *   handle. The next sensorOpen may return the pointer of a closed handle,
 *   which then names the new connection.
 * - At most 256 handles are open at once; sensorOpen returns NULL beyond.
 */
#ifndef RAVKACAP_H
#define RAVKACAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define RAVKACAP_API __attribute__((visibility("default")))
#else
#define RAVKACAP_API
#endif

/* ---- Result codes ------------------------------------------------------ */

/** Success. Enumeration and capture return a count or length instead. */
#define SENSOR_OK 0
/** sensorStatus: the device is not ready. sensorCheck: null handle. */
#define SENSOR_ERR_NOT_READY (-1)
/** Null handle (sensorStatus, sensorReboot, sensorUpgrade, the Ex parameter
    forms) or buffer (the Ex forms); sensorCheck: the handle is not a live
    context. */
#define SENSOR_ERR_NULL (-2)
/** Unsupported parameter code (basic forms; an accepted Ex setter code that
    cannot be set); capacity or size too small (Ex forms); sensorWDTEnable
    always. */
#define SENSOR_ERR_UNSUPPORTED (-3)
/** Setting the read-only parameter 3; a code outside an Ex form's set. */
#define SENSOR_ERR_REJECTED (-5)
/** The handle is not a live context (sensorStatus, sensorReboot,
    sensorUpgrade, sensorReOpen, sensorCapture). */
#define SENSOR_ERR_NOT_CONTEXT (-6)
/** Invalid argument: a null handle (sensorReOpen, sensorClose, sensorCapture,
    the basic parameter forms), a null or too small buffer (sensorGetVersion,
    sensorCapture), null entries with max above 0 (sensorEnumDevices). */
#define SENSOR_ERR_INVALID (-8)
/** Device failure: the device cannot be opened again, or sent no frame. */
#define SENSOR_ERR_DEVICE (-10)

/* ---- Image geometry ---------------------------------------------------- */

#define SENSOR_IMAGE_WIDTH 256
#define SENSOR_IMAGE_HEIGHT 360
/** Bytes of one captured image: 8-bit grey, row-major, no padding. */
#define SENSOR_IMAGE_BYTES (SENSOR_IMAGE_WIDTH * SENSOR_IMAGE_HEIGHT)

/* ---- Parameter codes --------------------------------------------------- */

/** Image width, 256 (read-only in effect: setting it gives -3). */
#define SENSOR_PARAM_WIDTH 1
/** Image height, 360. */
#define SENSOR_PARAM_HEIGHT 2
/** Resolution, 500 dpi; setting it gives SENSOR_ERR_REJECTED. */
#define SENSOR_PARAM_RESOLUTION 3
/** Capture mode: SENSOR_CAPTURE_DETECTED or SENSOR_CAPTURE_RAW. */
#define SENSOR_PARAM_CAPTURE_MODE 5
/** Image size in bytes, width x height (92160). */
#define SENSOR_PARAM_IMAGE_BYTES 106
/** Low 16 bits of the device's status word, as read when the handle was
    opened or last reopened (0 if the device answered nothing), unsigned. */
#define SENSOR_PARAM_STATUS_SNAPSHOT 202
/** Sensor-core option 0, read from the device at the time of the call;
    0 when the device answers nothing. */
#define SENSOR_PARAM_CORE_OPTION0 31001
/** Serial number text (Ex getter only), as read when the handle was opened:
    at most 63 characters; a device that fills all 64 bytes without a
    terminator has its last byte dropped. */
#define SENSOR_PARAM_SERIAL_NUMBER 1103
/** Auxiliary text (Ex getter only); always empty. */
#define SENSOR_PARAM_AUX_TEXT 1104

/** Capture mode 1: every frame is handed out. */
#define SENSOR_CAPTURE_RAW 1
/** Capture mode 0: images of finger placements, through the detector
    (mostly one per placement; see sensorCapture), except on a sensor of
    type 1, where mode 0 is raw as well. Any value other than 0 and 1 also
    selects the detector, but drives the sensor's lines as for raw capture;
    use 0 or 1. */
#define SENSOR_CAPTURE_DETECTED 0

/* ---- Device descriptor ------------------------------------------------- */

/* The sensor core's header mvsensorcore.h defines the same record under the
   same guard, so the two headers can be included in either order. */
#ifndef DEVICE_ENTRY_DEFINED
#define DEVICE_ENTRY_DEFINED
/**
 * One attached sensor, as filled by sensorEnumDevices. productCode is
 * little-endian in bytes 2 and 3 whatever the host's byte order; read it with
 * sensorEntryProductCode. All other bytes belong to the sensor core and are
 * passed back to it unchanged.
 */
typedef struct DeviceEntry {
    uint8_t reserved[2];
    uint16_t productCode;
    uint8_t opaque[80];
} DeviceEntry; /* 84 bytes */
#endif

/** The product code of an entry, independent of the host's byte order. */
static inline uint16_t sensorEntryProductCode(const DeviceEntry* entry)
{
    const uint8_t* bytes = (const uint8_t*)entry;
    return (uint16_t)(bytes[2] | (bytes[3] << 8));
}

/* ---- Functions --------------------------------------------------------- */

/**
 * Writes the library version "2.0.0.1" with its terminating NUL (8 bytes) at
 * the start of buffer; the rest of the buffer is left alone.
 * @return 0; SENSOR_ERR_INVALID (-8) for a null buffer or a size below 20,
 *         in which case nothing is written.
 */
RAVKACAP_API int sensorGetVersion(char* buffer, int size);

/**
 * Copies up to max entries of attached sensors of the supported family
 * (product codes 0x0300 to 0x03FF) into entries, in the core's order.
 * The core is asked, for vendor identifier 0x5A17 and at most 128 devices,
 * even when max is 0 or less. entries must hold max entries.
 * @return the number of entries copied (0 when none or max <= 0);
 *         SENSOR_ERR_INVALID (-8) when entries is null and max is above 0
 *         (the core is not asked then).
 */
RAVKACAP_API int sensorEnumDevices(DeviceEntry* entries, int max);

/**
 * Opens the device of an entry from sensorEnumDevices and sets up its
 * hardware. entry must point to a whole DeviceEntry (84 bytes); it is
 * copied and the caller keeps its own. A new handle starts in capture
 * mode 0 (detected; raw on a sensor of type 1).
 * @return a new handle, or NULL when entry is NULL (the core is not asked),
 *         the device cannot be opened, 256 handles are open already, or
 *         memory runs out (everything acquired is released).
 */
RAVKACAP_API void* sensorOpen(const DeviceEntry* entry);

/**
 * Connects a handle to its device again (after the device rebooted, say),
 * keeping its mode, serial number and detector state. The device is opened
 * again before the old connection is closed.
 * @return 0; SENSOR_ERR_DEVICE (-10) when the device cannot be opened (the
 *         handle keeps its old connection); SENSOR_ERR_INVALID (-8) for a
 *         null handle; SENSOR_ERR_NOT_CONTEXT (-6) for a pointer that is not
 *         a live context.
 */
RAVKACAP_API int sensorReOpen(void* handle);

/**
 * Drives the device's lines to rest, closes it and frees the handle.
 * @return 0 (also for a pointer that is not a live context, which is left
 *         alone); SENSOR_ERR_INVALID (-8) for a null handle.
 */
RAVKACAP_API int sensorClose(void* handle);

/**
 * Asks the core to reboot the device of an entry; needs no open handle.
 * The entry is passed to the core unchecked.
 * @return the core's result, unchanged (the simulator answers 0 on success
 *         and a negative value for an unknown device).
 */
RAVKACAP_API int sensorRebootEx(const DeviceEntry* entry);

/**
 * Reads one frame from the device and, in raw mode, hands it out; in
 * detected mode it hands it out only when the finger detector says a finger
 * has been placed. Poll it: each call reads exactly one frame. The library
 * adds no wait of its own; a call takes as long as the core's frame read,
 * which may wait for the sensor's next frame.
 * The detector first needs a frame of the empty sensor: a finger already
 * resting when polling starts gives no image until it is lifted and placed
 * again. After an image it waits for a new background: a frame that is not
 * dark and either looks empty or differs clearly from the stored background.
 * Mostly that is the empty sensor after the lift, and a placement gives one
 * image. But a finger still landing can differ clearly from the frame of its
 * first image and be taken as the new background; the placement then gives
 * a second image (over 1,920 simulated placements of 120 fingers: 0.6 % of
 * normal and 27 % of light full-contact presses; 0.4 % of the light ones
 * gave a third). And a press so heavy that its ridges merge can show too
 * little contrast to be told from an empty or covered sensor and give no
 * image (1.7 % of heavy presses there). docs/detector.md has the
 * figures and the rules.
 * Unless handle or image is null or length <= 0, all length bytes are set to
 * zero first, so every byte not holding an image is 0.
 * @param image  the caller's buffer, at least SENSOR_IMAGE_BYTES long.
 * @param length its size in bytes.
 * @return SENSOR_IMAGE_BYTES (92160): an image is in the first 92160 bytes;
 *         0: no image this time (the buffer holds zeros), call again;
 *         SENSOR_ERR_INVALID (-8): null handle, null image or length <= 0
 *         (buffer untouched), or length below 92160 (buffer zeroed);
 *         SENSOR_ERR_NOT_CONTEXT (-6): not a live context;
 *         SENSOR_ERR_DEVICE (-10): the device sent no frame.
 */
RAVKACAP_API int sensorCapture(void* handle, unsigned char* image, int length);

/**
 * Answers a challenge: ~(challenge * multiplier) ^ mask in unsigned 32-bit
 * arithmetic, returned as an int that may be negative. The multiplier and
 * mask are build settings shared with the applications that check the
 * answer: the CMake cache variables RAVKACAP_HANDSHAKE_MULTIPLIER (default
 * 0x2F6B3A1D) and RAVKACAP_HANDSHAKE_MASK (default 0x5C13A7E9, so
 * challenge 0 answers 0xA3EC5816). The handshake pairs a library with its
 * applications; it is not a cryptographic protection.
 * @return the answer for a live handle; SENSOR_ERR_NOT_READY (-1) for a null
 *         handle; SENSOR_ERR_NULL (-2) for a pointer that is not a live
 *         context. An answer can coincide with these values.
 */
RAVKACAP_API int sensorCheck(void* handle, int challenge);

/**
 * Reads a parameter: SENSOR_PARAM_WIDTH (256), _HEIGHT (360),
 * _RESOLUTION (500), _CAPTURE_MODE, _IMAGE_BYTES (92160),
 * _STATUS_SNAPSHOT, _CORE_OPTION0.
 * @return the value; SENSOR_ERR_UNSUPPORTED (-3) for any other code;
 *         SENSOR_ERR_INVALID (-8) for a null handle.
 */
RAVKACAP_API int sensorGetParameter(void* handle, int code);

/**
 * Sets a parameter. Only SENSOR_PARAM_CAPTURE_MODE can be set, and it takes
 * effect at the next sensorCapture. The value is stored unchanged; a
 * non-zero value drives the sensor's lines for raw capture, and 0 drives
 * them back only on a sensor of type 1 (other sensors keep their lines).
 * @return 0; SENSOR_ERR_REJECTED (-5) for the read-only resolution;
 *         SENSOR_ERR_UNSUPPORTED (-3) for any other code;
 *         SENSOR_ERR_INVALID (-8) for a null handle.
 */
RAVKACAP_API int sensorSetParameter(void* handle, int code, int value);

/**
 * Reads a parameter into a buffer. *size holds the capacity in bytes on
 * entry and the length written on success.
 * Integer codes 1-7, 101-107, 200-202, 1002-1016 and 31001 write one int
 * (the value of sensorGetParameter, which is -3 for codes it does not
 * answer) and store 4. Text codes SENSOR_PARAM_SERIAL_NUMBER and
 * SENSOR_PARAM_AUX_TEXT copy the text with its NUL and store its length
 * without the NUL. The code is judged before the capacity.
 * @return 0; SENSOR_ERR_NULL (-2) for a null handle, out or size;
 *         SENSOR_ERR_UNSUPPORTED (-3) when the capacity is below 4, or does
 *         not hold the text and its NUL; SENSOR_ERR_REJECTED (-5) for any
 *         other code. Nothing is written on failure.
 */
RAVKACAP_API int sensorGetParameterEx(void* handle, int code, void* out, int* size);

/**
 * Sets a parameter from a buffer holding one int. Accepted codes: 1-7,
 * 101-107, 200, 201, 1002-1014, 2001-2005; each gives the result of
 * sensorSetParameter (so only SENSOR_PARAM_CAPTURE_MODE succeeds). The code
 * is judged before the size.
 * @return 0; SENSOR_ERR_NULL (-2) for a null handle or in;
 *         SENSOR_ERR_UNSUPPORTED (-3) for a size below 4 or a code that
 *         cannot be set; SENSOR_ERR_REJECTED (-5) for the resolution or a
 *         code outside the accepted set.
 */
RAVKACAP_API int sensorSetParameterEx(void* handle, int code, const int* in, int size);

/**
 * Asks the device for its status now.
 * @return 0 when ready; SENSOR_ERR_NOT_READY (-1) when not;
 *         SENSOR_ERR_NULL (-2) for a null handle;
 *         SENSOR_ERR_NOT_CONTEXT (-6) for a pointer that is not a context.
 */
RAVKACAP_API int sensorStatus(void* handle);

/**
 * Reboots the device. Afterwards reconnect with sensorReOpen: until then the
 * handle's connection is gone, and with the simulator sensorStatus answers
 * not ready and sensorCapture SENSOR_ERR_DEVICE.
 * @return the core's result, unchanged; SENSOR_ERR_NULL (-2) for a null
 *         handle; SENSOR_ERR_NOT_CONTEXT (-6) for a pointer that is not a
 *         live context.
 */
RAVKACAP_API int sensorReboot(void* handle);

/** Sets the sensor core's log level; what the levels mean is the core's
    (the simulator only records it). The library itself logs nothing. */
RAVKACAP_API void sensorSetLogLevel(int level);

/**
 * Sends a firmware image to the device. Data and length are passed to the
 * core unchecked; the image format is the core's. The simulator takes a
 * 16-byte header (magic "RVFW", little-endian version, payload length and
 * CRC-32 of the payload) followed by the payload, and answers 0, or -2
 * for a malformed image.
 * @return the core's result, unchanged; SENSOR_ERR_NULL (-2) for a null
 *         handle; SENSOR_ERR_NOT_CONTEXT (-6) for a pointer that is not a
 *         live context. A core's result can coincide with these values.
 */
RAVKACAP_API int sensorUpgrade(void* handle, const unsigned char* data, int length);

/** Watchdog: not supported. @return SENSOR_ERR_UNSUPPORTED (-3) always. */
RAVKACAP_API int sensorWDTEnable(void* handle, int enable);

/** Watchdog: nothing to reset. @return 0 always. */
RAVKACAP_API int sensorWDTReset(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* RAVKACAP_H */
