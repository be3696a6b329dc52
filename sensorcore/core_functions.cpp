// The twelve sensor-core functions, answered by the simulator.
#include <algorithm>
#include <cstring>
#include <thread>

#include "firmware_image.h"
#include "guarded_call.h"
#include "mvsensorcore.h"
#include "simulator.h"

using mvsim::SimDevice;
using mvsim::Simulator;
using mvsim::SimulatorLock;

namespace {

// The log uses -1 for a call that reached no device, so a null pointer is a normal argument here.
int indexOf(const SimDevice* device)
{
    return device != nullptr ? device->index : -1;
}

// Runs body on the handle's device under the lock and logs the call; an
// unknown or stale handle gives MVSIM_ERR_NO_DEVICE.
template <typename Body>
int onHandle(MvsimFunction function, void* handle, std::initializer_list<int> args, Body body)
{
    // One lock covers the lookup, the body and the log entry, so the log keeps the order in which
    // the calls took effect. A body must not wait, since it would hold up every other user of the
    // simulator.
    SimulatorLock lock;
    Simulator& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(handle, &number);
    const int result = target != nullptr ? body(sim, *target) : MVSIM_ERR_NO_DEVICE;
    // A call on an unknown handle is logged too, with device -1, although its body never ran.
    sim.record(function, indexOf(target), number, args, result);
    return result;
}

// Waits for the device's next frame time, outside the simulator's lock.
void paceFrame(std::chrono::steady_clock::time_point due)
{
    // A due time left at the clock's zero point, as for an unknown handle or a device without a
    // frame rate, is not in the future and causes no sleep.
    if (due > std::chrono::steady_clock::now()) {
        std::this_thread::sleep_until(due);
    }
}

}  // namespace

extern "C" {

// Returns the number of entries written, not the number of devices present: three attached devices
// and a capacity of 2 give 2. Detached devices use no slot. A foreign vendor id or null entries
// give 0, and that call is logged as well.
MVFPI_API int MVFPI_EnumDevice(uint16_t vendorId, int reserved, DeviceEntry* entries, int capacity, int flags)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        SimulatorLock lock;
        auto& sim = lock.sim();
        int count = 0;
        if (vendorId == MVSIM_VENDOR_ID && entries != nullptr) {
            for (const auto& device : sim.devices()) {
                if (count >= capacity) {
                    break;
                }
                if (device->attached) {
                    mvsim::writeEntry(*device, entries[count++]);
                }
            }
        }
        // The call concerns no single device, so the log gets device -1 and handle number 0.
        sim.record(MVSIM_CALL_ENUM_DEVICE, -1, 0, {vendorId, reserved, capacity, flags}, count);
        return count;
    });
}

MVFPI_API void* MVFPI_Open(const DeviceEntry* entry, int a, int b)
{
    return mvsim::guardedCall(static_cast<void*>(nullptr), [&] {
        SimulatorLock lock;
        auto& sim = lock.sim();
        SimDevice* device = sim.deviceForEntry(entry);
        void* handle = nullptr;
        int number = 0;
        if (device != nullptr) {
            // A planned failure is used up only once the entry has matched a device. The log then
            // shows that device's index with handle number 0 and result -1, while an entry that
            // matches nothing shows device -1.
            if (sim.failOpens > 0) {
                --sim.failOpens;
            } else {
                handle = sim.openHandle(*device);
                // This second lookup serves only to get the new handle's number for the log.
                sim.deviceForHandle(handle, &number);
            }
        }
        sim.record(MVSIM_CALL_OPEN, indexOf(device), number, {a, b}, handle != nullptr ? 0 : -1);
        return handle;
    });
}

MVFPI_API int MVFPI_Close(void* device)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        SimulatorLock lock;
        auto& sim = lock.sim();
        int number = 0;
        // The lookup has to come before closeHandle, because a closed handle no longer leads to
        // its device and the log would lose the index and number.
        SimDevice* target = sim.deviceForHandle(device, &number);
        const int result = sim.closeHandle(device) ? 0 : MVSIM_ERR_NO_DEVICE;
        sim.record(MVSIM_CALL_CLOSE, indexOf(target), number, {}, result);
        return result;
    });
}

// Works in two locked steps with a wait between them: the first reserves a frame time, the second
// takes the frame through onHandle. The handle may be closed during the wait, so onHandle looks it
// up again and no device pointer is carried across.
MVFPI_API int MVFPI_GetImage(void* device, unsigned char* frame, int capacity)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        std::chrono::steady_clock::time_point due{};
        {
            SimulatorLock lock;
            SimDevice* target = lock.sim().deviceForHandle(device);
            if (target != nullptr && target->framesPerSecond > 0) {
                const auto now = std::chrono::steady_clock::now();
                // The division drops the fraction: 25 frames a second give 40000 microseconds, 15
                // give 66666.
                const auto period = std::chrono::microseconds(1000000 / target->framesPerSecond);
                // Suppose a 40 ms period and a next frame at 100 ms. A call at 70 ms waits until
                // 100 and moves the next frame to 140. A call at 500 ms gets its frame at once and
                // moves it to 540, so a slow caller is not paid back with a burst. Two threads
                // calling together get successive times.
                due = std::max(target->nextFrameAt, now);
                target->nextFrameAt = due + period;
            }
        }
        paceFrame(due);

        return onHandle(MVSIM_CALL_GET_IMAGE, device, {capacity}, [&](Simulator& sim, SimDevice& target) {
            // The checks run from the caller's mistake to the device's state to the planned
            // failures, so a short buffer or a sensor that is not ready does not use up a planned
            // failure.
            if (frame == nullptr || capacity < mvsim::FRAME_BYTES) {
                return MVSIM_ERR_CAPACITY;
            }
            // Option 4 is the status word: a sensor that is not ready has no
            // frame to give, and the library then reports a device failure.
            if (target.option4 == 0) {
                return MVSIM_ERR_NOT_READY;
            }
            if (sim.failImages > 0) {
                --sim.failImages;
                return sim.failImageStatus;
            }
            if (!target.source) {
                return MVSIM_ERR_NO_DEVICE;
            }
            MvsimFrameTruth truth{};
            // Set before the source runs, so a source that names no finger leaves -1 and not
            // finger 0.
            truth.fingerId = -1;
            if (capacity >= mvsim::RAW_FRAME_BYTES) {
                target.source->next(frame, truth);
            } else {
                // The source writes a full raw frame. A buffer of at least FRAME_BYTES but less
                // than RAW_FRAME_BYTES would overflow, so the frame goes to scratch and only the
                // first capacity bytes are copied. Each thread has its own scratch, which also
                // keeps it off the stack.
                static thread_local unsigned char scratch[mvsim::RAW_FRAME_BYTES];
                target.source->next(scratch, truth);
                std::memcpy(frame, scratch, static_cast<std::size_t>(capacity));
            }
            // Only delivered frames are numbered, so failed calls leave no gaps. The number is set
            // after the source has run and replaces any index it wrote.
            truth.index = target.frameIndex++;
            target.lastTruth = truth;
            target.hasTruth = true;
            return 0;
        });
    });
}

// A null value pointer and an unknown option give the same error, and neither writes to value.
MVFPI_API int MVFPI_GetOption(void* device, int option, int* value)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_GET_OPTION, device, {option}, [&](Simulator&, SimDevice& target) {
            if (value == nullptr || (option != 0 && option != 4)) {
                return MVSIM_ERR_UNKNOWN_OPTION;
            }
            *value = option == 0 ? target.option0 : target.option4;
            return 0;
        });
    });
}

MVFPI_API int MVFPI_SetGPIO(void* device, int line, int level)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_SET_GPIO, device, {line, level}, [&](Simulator&, SimDevice& target) {
            // Any line number and level are accepted. The first use of a line adds it to the map,
            // where mvsimLineLevel reads it.
            target.lines[line] = level;
            return 0;
        });
    });
}

MVFPI_API int MVFPI_GetSerialNumber(void* device, char* text, uint8_t capacity)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_GET_SERIAL_NUMBER, device, {capacity}, [&](Simulator&, SimDevice& target) {
            if (text == nullptr || capacity == 0) {
                return MVSIM_ERR_CAPACITY;
            }
            // A serial of the full 64 bytes comes without its NUL, as some devices send it.
            const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(target.serialLength), capacity);
            std::memcpy(text, target.serial, length);
            // The NUL is added only when there is room. With a capacity of 8, a serial of 5 gives
            // 5 bytes and a NUL, but one of 8 or more gives 8 bytes and none, so callers must
            // bound their reading by the capacity.
            if (length < capacity) {
                text[length] = '\0';
            }
            return 0;
        });
    });
}

MVFPI_API int MVFPI_GetType(void* device, int* type)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_GET_TYPE, device, {}, [&](Simulator&, SimDevice& target) {
            if (type == nullptr) {
                return MVSIM_ERR_CAPACITY;
            }
            *type = target.type;
            return 0;
        });
    });
}

MVFPI_API int MVFPI_Reboot(void* device)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_REBOOT, device, {}, [&](Simulator& sim, SimDevice& target) {
            // onHandle logs after this body, with the handle number it looked up before the
            // reboot.
            sim.rebootDevice(target);
            return 0;
        });
    });
}

// Takes a device entry instead of an open handle, so a device can be rebooted without opening it.
// The log therefore carries handle number 0.
MVFPI_API int MVFPI_RebootEx(const DeviceEntry* entry, int mode)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        SimulatorLock lock;
        auto& sim = lock.sim();
        SimDevice* target = sim.deviceForEntry(entry);
        if (target != nullptr) {
            sim.rebootDevice(*target);
        }
        const int result = target != nullptr ? 0 : MVSIM_ERR_NO_DEVICE;
        sim.record(MVSIM_CALL_REBOOT_EX, indexOf(target), 0, {mode}, result);
        return result;
    });
}

MVFPI_API int MVFPI_UpgradeFirmware(void* device, const unsigned char* data, int length)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        return onHandle(MVSIM_CALL_UPGRADE_FIRMWARE, device, {length}, [&](Simulator&, SimDevice& target) {
            const long long version = mvsim::firmwareImageVersion(data, length);
            // The version is checked in 64 bits before it is narrowed to int: 0x7FFFFFFF is
            // accepted, 0x80000000 refused. Keeping negatives out also leaves -1 free as the
            // failure result of mvsimFirmwareVersion. A refused image leaves the old version in
            // place.
            if (version < 0 || version > 0x7FFFFFFF) {
                return MVSIM_ERR_BAD_FIRMWARE;
            }
            target.firmwareVersion = static_cast<int>(version);
            return 0;
        });
    });
}

// The level belongs to the whole simulator and is stored unchecked. mvsimLogLevel reads it back.
MVFPI_API int MVFPI_SetLogLevel(int level)
{
    return mvsim::guardedCall(MVSIM_ERR_OUT_OF_MEMORY, [&] {
        SimulatorLock lock;
        auto& sim = lock.sim();
        sim.logLevel = level;
        sim.record(MVSIM_CALL_SET_LOG_LEVEL, -1, 0, {level}, 0);
        return 0;
    });
}

}  // extern "C"
