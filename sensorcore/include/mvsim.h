/*
 * Control interface of the simulated sensor core, for tests and tools.
 *
 * The simulator presents devices of one vendor (MVSIM_VENDOR_ID). Without
 * configuration it presents one ready sensor of the supported family. People
 * configure it through environment variables, read when the simulator is
 * first used and again by mvsimReset:
 *
 *   MVSIM_DEVICES        number of devices, 0 to 128 (default 1)
 *   MVSIM_PRODUCT_CODES  comma-separated product codes, e.g. 0x0301,0x0412
 *                        (default 0x0301 for every device)
 *   MVSIM_TYPE           sensor type code of every device (default 2)
 *   MVSIM_READY          0: option 4 reads 0 (not ready) and no frame is
 *                        delivered; default 1
 *   MVSIM_OPTION0        value of core option 0 (default 1)
 *   MVSIM_SEED           seed of the synthetic fingers (default 1)
 *   MVSIM_PLACEMENTS     finger placements, 0 for endless (default 0)
 *   MVSIM_PHASES         frames per phase: empty,arriving,held,lifting
 *                        (default 6,3,8,3)
 *   MVSIM_CLASSES        finger classes to draw from: arch,loop,whorl
 *                        (default all, as often as among people: about
 *                        65 % loops, 30 % whorls, 5 % arches)
 *   MVSIM_FINGERS        a pool of N fingers: every placement takes one of
 *                        them at random, as N people sharing one sensor
 *                        would; 0 or unset: a new finger or one of the last
 *                        few again
 *   MVSIM_FPS            pace frames at this rate (up to 1000): an image
 *                        read waits for its frame's time; 0 or unset: none
 *   MVSIM_REPLAY         folder of recorded 256 x 360 frames (.pgm, .png)
 *                        to replay on every device instead of fingers
 *   MVSIM_PATTERN        1: a plain test pattern instead of fingers; it
 *                        wins over MVSIM_REPLAY
 *
 * A malformed value is ignored, with one line on stderr naming it and what
 * is used instead. docs/simulator.md describes them in full.
 *
 * All functions are thread-safe. Device indexes count from 0 in the order
 * the devices were added.
 */
#ifndef MVSIM_H
#define MVSIM_H

#include <stdint.h>

#include "mvsensorcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The vendor whose devices the simulator presents. */
#define MVSIM_VENDOR_ID 0x5A17
/* Product code of the default device. */
#define MVSIM_DEFAULT_PRODUCT_CODE 0x0301
/* Result of a call on an unknown or stale handle or device. */
#define MVSIM_ERR_NO_DEVICE (-1)
/* Result of MVFPI_UpgradeFirmware for a malformed image. */
#define MVSIM_ERR_BAD_FIRMWARE (-2)
/* Result of a read into a null or too small buffer. */
#define MVSIM_ERR_CAPACITY (-3)
/* Result of MVFPI_GetOption for an option other than 0 and 4. */
#define MVSIM_ERR_UNKNOWN_OPTION (-4)
/* Result of a call that ran out of memory; the simulator's state is as
   before the call, or as far as it got. */
#define MVSIM_ERR_OUT_OF_MEMORY (-5)
/* Result of MVFPI_GetImage on a device that is not ready (option 4 reads
   0, as with MVSIM_READY=0): like a real sensor, it delivers no frame. */
#define MVSIM_ERR_NOT_READY (-6)

/* Firmware image: header of 16 bytes, then the payload.
   Bytes 0-3 "RVFW", 4-7 version, 8-11 payload length, 12-15 CRC-32 of the
   payload (IEEE, as zlib computes it); integers little-endian. */
#define MVSIM_FIRMWARE_MAGIC "RVFW"
#define MVSIM_FIRMWARE_HEADER_BYTES 16

typedef enum MvsimFunction {
    MVSIM_CALL_ENUM_DEVICE,
    MVSIM_CALL_OPEN,
    MVSIM_CALL_CLOSE,
    MVSIM_CALL_GET_IMAGE,
    MVSIM_CALL_GET_OPTION,
    MVSIM_CALL_SET_GPIO,
    MVSIM_CALL_GET_SERIAL_NUMBER,
    MVSIM_CALL_GET_TYPE,
    MVSIM_CALL_REBOOT,
    MVSIM_CALL_REBOOT_EX,
    MVSIM_CALL_UPGRADE_FIRMWARE,
    MVSIM_CALL_SET_LOG_LEVEL
} MvsimFunction;

/* One recorded call into the core. */
typedef struct MvsimCall {
    MvsimFunction function;
    int device;  /* device index, -1 when the call named none or an unknown one */
    int handle;  /* handle number (1, 2, ... in order of opening), 0 for none */
    int args[4]; /* integer arguments in order, pointers left out */
    int result;
} MvsimCall;

/* What a delivered frame shows. A replayed recording carries no truth:
   all its fields but index read -1, unknown.
   The structure grows at its end: mvsimLastFrameTruth writes the fields up
   to partial only (MVSIM_FRAME_TRUTH_BASIC_SIZE bytes), as it always has;
   mvsimGetFrameTruth writes as many bytes as the caller's structure holds. */
typedef struct MvsimFrameTruth {
    int index;     /* frame number on this device, from 0 */
    int finger;    /* 1 when any part of a finger touches the sensor, else 0 */
    int placement; /* placement number from 0, -1 on an empty frame */
    int phase;     /* MVSIM_PHASE_... */
    int press;     /* MVSIM_PRESS_... of the placement; _NONE on an empty frame */
    int partial;   /* 1 when the resting finger lies partly off the sensor */
    /* Written by mvsimGetFrameTruth only. */
    int fingerId;    /* which finger: its number within the run (with a pool
                        of N, 0 to N-1); -1 when no finger touches */
    int fingerClass; /* MVSIM_CLASS_ bit of that finger; 0 when none */
} MvsimFrameTruth;

/* Bytes of MvsimFrameTruth up to partial: what mvsimLastFrameTruth writes. */
#define MVSIM_FRAME_TRUTH_BASIC_SIZE (6 * (int)sizeof(int))

#define MVSIM_PRESS_NONE 0
#define MVSIM_PRESS_NORMAL 1
#define MVSIM_PRESS_LIGHT 2 /* faint ridges; the frame stays fairly bright */
#define MVSIM_PRESS_HEAVY 3

#define MVSIM_PHASE_EMPTY 0
#define MVSIM_PHASE_ARRIVING 1
#define MVSIM_PHASE_HELD 2
#define MVSIM_PHASE_LIFTING 3

#define MVSIM_CLASS_ARCH 1u
#define MVSIM_CLASS_LOOP 2u
#define MVSIM_CLASS_WHORL 4u

/* Names of the truth's values, as truth.csv and the surveys write them. */
static inline const char* mvsimPressName(int press)
{
    switch (press) {
    case MVSIM_PRESS_NONE:
        return "none";
    case MVSIM_PRESS_NORMAL:
        return "normal";
    case MVSIM_PRESS_LIGHT:
        return "light";
    case MVSIM_PRESS_HEAVY:
        return "heavy";
    default:
        return "unknown";
    }
}

static inline const char* mvsimPhaseName(int phase)
{
    switch (phase) {
    case MVSIM_PHASE_EMPTY:
        return "empty";
    case MVSIM_PHASE_ARRIVING:
        return "arriving";
    case MVSIM_PHASE_HELD:
        return "held";
    case MVSIM_PHASE_LIFTING:
        return "lifting";
    default:
        return "unknown";
    }
}

static inline const char* mvsimClassName(int fingerClass)
{
    switch (fingerClass) {
    case 0:
        return "none";
    case (int)MVSIM_CLASS_ARCH:
        return "arch";
    case (int)MVSIM_CLASS_LOOP:
        return "loop";
    case (int)MVSIM_CLASS_WHORL:
        return "whorl";
    default:
        return "unknown";
    }
}

/* Synthetic finger placements. */
typedef struct MvsimScenario {
    uint64_t seed;
    int placements;      /* 0: endless */
    int emptyFrames;     /* before each placement */
    int arrivingFrames;  /* contact area growing */
    int heldFrames;      /* resting, with small jitter */
    int liftingFrames;   /* contact area shrinking */
    unsigned classes;    /* MVSIM_CLASS_ bits; 0 means all */
    int framesPerSecond; /* 0: no pacing */
} MvsimScenario;

/* Back to the configuration of the environment: devices, no open handles,
   empty call log, no pending failures. Handles held elsewhere go stale. */
MVFPI_API void mvsimReset(void);
/* Removes every device. */
MVFPI_API void mvsimClearDevices(void);
/* Adds a ready device (option 0 = 1, option 4 = 1) with a synthetic finger
   scenario; returns its index. A null serial gets a generated one. */
MVFPI_API int mvsimAddDevice(uint16_t productCode, const char* serial, int type);
/* Detaches a device: its entries and handles stop working. 0 or -1. */
MVFPI_API int mvsimRemoveDevice(int device);
MVFPI_API int mvsimDeviceCount(void);

MVFPI_API int mvsimSetOption(int device, int option, int value);
MVFPI_API int mvsimSetType(int device, int type);
/* Sets the serial number to length bytes of text, which need not hold a
   NUL (up to 64 bytes). */
MVFPI_API int mvsimSetSerialNumber(int device, const char* text, int length);
/* The next count opens fail (return null). */
MVFPI_API void mvsimFailOpens(int count);
/* The next count image reads return status (non-zero). */
MVFPI_API void mvsimFailImages(int count, int status);

/* Level last driven on a line of a device, or -1 when never driven. */
MVFPI_API int mvsimLineLevel(int device, int line);
/* Handles open now, over all devices. */
MVFPI_API int mvsimOpenHandleCount(void);
MVFPI_API int mvsimRebootCount(int device);
MVFPI_API int mvsimFirmwareVersion(int device);
MVFPI_API int mvsimLogLevel(void);

/* The call log keeps the last MVSIM_CALL_LOG_CAPACITY calls: a ring, so a
   long run does not grow it without bound. */
#define MVSIM_CALL_LOG_CAPACITY 100000

/* Call log, oldest first: index 0 is the oldest call kept, which after more
   than MVSIM_CALL_LOG_CAPACITY calls is not the first call made.
   mvsimGetCall returns 0, or -1 past the end. */
MVFPI_API int mvsimCallCount(void);
MVFPI_API int mvsimGetCall(int index, MvsimCall* out);
MVFPI_API void mvsimClearCalls(void);

/* Frame sources. Each restarts the device's frame numbering. */
MVFPI_API int mvsimSetScenario(int device, const MvsimScenario* scenario);
MVFPI_API void mvsimDefaultScenario(MvsimScenario* out);
/* Replays the recorded frames of a folder: its .pgm and .png files (any
   letter case) in name order, numbers by value (image-999 before
   image-1000), then again from the first. A PGM must be
   binary (P5) with maximum 255; a PNG of any colour type is converted to
   8-bit grey (transparency over white), where the simulator was built with
   libpng. Image two of each raw buffer is the folder's next frame. Files of
   another size and malformed files are skipped, one line on stderr each.
   The first 1000 files by name are read, all at once, by this call.
   0, or -1 when the folder holds no readable 256 x 360 frame; the device
   then keeps its frame source. */
MVFPI_API int mvsimSetReplayFolder(int device, const char* path);
MVFPI_API int mvsimSetTestPattern(int device);
/* Truth of the last frame delivered by the device: 0, or -1 when none.
   Writes the fields up to partial only; fingerId and fingerClass are left
   as they were. */
MVFPI_API int mvsimLastFrameTruth(int device, MvsimFrameTruth* out);
/* The same, filling the first size bytes of out (pass sizeof *out): every
   field the caller's structure and this simulator both know. 0, or -1 when
   the device delivered no frame yet or size is below
   MVSIM_FRAME_TRUTH_BASIC_SIZE. */
MVFPI_API int mvsimGetFrameTruth(int device, MvsimFrameTruth* out, int size);

/* Largest finger pool. */
#define MVSIM_MAX_FINGERS 1000000
/* From now on the device's synthetic placements each take one of fingers
   fingers (0 to MVSIM_MAX_FINGERS), chosen at random; 0 goes back to a new
   finger or one of the last few again. Restarts the device's synthetic
   scenario (the last one set, or the environment's) and its frame
   numbering, like mvsimSetScenario; a replaying device goes back to
   synthetic fingers. 0, or -1 for an unknown device or a count out of
   range. */
MVFPI_API int mvsimSetFingerPool(int device, int fingers);

/* Writes a firmware image for payload into out; returns its length, or -1
   when capacity is too small. */
MVFPI_API int mvsimMakeFirmware(const unsigned char* payload, int length, uint32_t version, unsigned char* out,
                                int capacity);

#ifdef __cplusplus
}
#endif

#endif /* MVSIM_H */
