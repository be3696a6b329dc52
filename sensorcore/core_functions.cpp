// The twelve sensor-core functions, answered by the simulator.
#include <algorithm>
#include <cstring>
#include <thread>

#include "firmware_image.h"
#include "mvsensorcore.h"
#include "simulator.h"

using mvsim::SimDevice;
using mvsim::SimulatorLock;

namespace {

int indexOf(const SimDevice* device)
{
    return device != nullptr ? device->index : -1;
}

// Waits for the device's next frame time, outside the simulator's lock.
void paceFrame(std::chrono::steady_clock::time_point due)
{
    if (due > std::chrono::steady_clock::now()) {
        std::this_thread::sleep_until(due);
    }
}

}  // namespace

extern "C" {

MVFPI_API int MVFPI_EnumDevice(uint16_t vendorId, int reserved, DeviceEntry* entries, int capacity,
                               int flags)
{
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
    sim.record(MVSIM_CALL_ENUM_DEVICE, -1, 0, {vendorId, reserved, capacity, flags}, count);
    return count;
}

MVFPI_API void* MVFPI_Open(const DeviceEntry* entry, int a, int b)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    SimDevice* device = sim.deviceForEntry(entry);
    void* handle = nullptr;
    int number = 0;
    if (device != nullptr) {
        if (sim.failOpens > 0) {
            --sim.failOpens;
        } else {
            handle = sim.openHandle(*device);
            sim.deviceForHandle(handle, &number);
        }
    }
    sim.record(MVSIM_CALL_OPEN, indexOf(device), number, {a, b}, handle != nullptr ? 0 : -1);
    return handle;
}

MVFPI_API int MVFPI_Close(void* device)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    const int result = sim.closeHandle(device) ? 0 : MVSIM_ERR_NO_DEVICE;
    sim.record(MVSIM_CALL_CLOSE, indexOf(target), number, {}, result);
    return result;
}

MVFPI_API int MVFPI_GetImage(void* device, unsigned char* frame, int capacity)
{
    std::chrono::steady_clock::time_point due{};
    {
        SimulatorLock lock;
        auto& sim = lock.sim();
        SimDevice* target = sim.deviceForHandle(device);
        if (target != nullptr && target->framesPerSecond > 0) {
            const auto now = std::chrono::steady_clock::now();
            const auto period = std::chrono::microseconds(1000000 / target->framesPerSecond);
            due = std::max(target->nextFrameAt, now);
            target->nextFrameAt = due + period;
        }
    }
    paceFrame(due);

    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    int result = 0;
    if (target == nullptr) {
        result = MVSIM_ERR_NO_DEVICE;
    } else if (frame == nullptr || capacity < mvsim::FRAME_BYTES) {
        result = MVSIM_ERR_CAPACITY;
    } else if (sim.failImages > 0) {
        --sim.failImages;
        result = sim.failImageStatus;
    } else if (!target->source) {
        result = MVSIM_ERR_NO_DEVICE;
    } else {
        MvsimFrameTruth truth{};
        if (capacity >= mvsim::RAW_FRAME_BYTES) {
            target->source->next(frame, truth);
        } else {
            static thread_local unsigned char scratch[mvsim::RAW_FRAME_BYTES];
            target->source->next(scratch, truth);
            std::memcpy(frame, scratch, static_cast<std::size_t>(capacity));
        }
        truth.index = target->frameIndex++;
        target->lastTruth = truth;
        target->hasTruth = true;
    }
    sim.record(MVSIM_CALL_GET_IMAGE, indexOf(target), number, {capacity}, result);
    return result;
}

MVFPI_API int MVFPI_GetOption(void* device, int option, int* value)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    int result = 0;
    if (target == nullptr) {
        result = MVSIM_ERR_NO_DEVICE;
    } else if (value == nullptr || (option != 0 && option != 4)) {
        result = MVSIM_ERR_NO_DEVICE - 1;
    } else {
        *value = option == 0 ? target->option0 : target->option4;
    }
    sim.record(MVSIM_CALL_GET_OPTION, indexOf(target), number, {option}, result);
    return result;
}

MVFPI_API int MVFPI_SetGPIO(void* device, int line, int level)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    if (target != nullptr) {
        target->lines[line] = level;
    }
    const int result = target != nullptr ? 0 : MVSIM_ERR_NO_DEVICE;
    sim.record(MVSIM_CALL_SET_GPIO, indexOf(target), number, {line, level}, result);
    return result;
}

MVFPI_API int MVFPI_GetSerialNumber(void* device, char* text, uint8_t capacity)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    int result = 0;
    if (target == nullptr) {
        result = MVSIM_ERR_NO_DEVICE;
    } else if (text == nullptr || capacity == 0) {
        result = MVSIM_ERR_CAPACITY;
    } else {
        // A serial of the full 64 bytes comes without its NUL, as some devices send it.
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(target->serialLength), capacity);
        std::memcpy(text, target->serial, length);
        if (length < capacity) {
            text[length] = '\0';
        }
    }
    sim.record(MVSIM_CALL_GET_SERIAL_NUMBER, indexOf(target), number, {capacity}, result);
    return result;
}

MVFPI_API int MVFPI_GetType(void* device, int* type)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    int result = 0;
    if (target == nullptr) {
        result = MVSIM_ERR_NO_DEVICE;
    } else if (type == nullptr) {
        result = MVSIM_ERR_CAPACITY;
    } else {
        *type = target->type;
    }
    sim.record(MVSIM_CALL_GET_TYPE, indexOf(target), number, {}, result);
    return result;
}

MVFPI_API int MVFPI_Reboot(void* device)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    if (target != nullptr) {
        sim.rebootDevice(*target);
    }
    const int result = target != nullptr ? 0 : MVSIM_ERR_NO_DEVICE;
    sim.record(MVSIM_CALL_REBOOT, indexOf(target), number, {}, result);
    return result;
}

MVFPI_API int MVFPI_RebootEx(const DeviceEntry* entry, int mode)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    SimDevice* target = sim.deviceForEntry(entry);
    if (target != nullptr) {
        sim.rebootDevice(*target);
    }
    const int result = target != nullptr ? 0 : MVSIM_ERR_NO_DEVICE;
    sim.record(MVSIM_CALL_REBOOT_EX, indexOf(target), 0, {mode}, result);
    return result;
}

MVFPI_API int MVFPI_UpgradeFirmware(void* device, const unsigned char* data, int length)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    int number = 0;
    SimDevice* target = sim.deviceForHandle(device, &number);
    int result = 0;
    if (target == nullptr) {
        result = MVSIM_ERR_NO_DEVICE;
    } else {
        const long long version = mvsim::firmwareImageVersion(data, length);
        if (version < 0 || version > 0x7FFFFFFF) {
            result = MVSIM_ERR_BAD_FIRMWARE;
        } else {
            target->firmwareVersion = static_cast<int>(version);
        }
    }
    sim.record(MVSIM_CALL_UPGRADE_FIRMWARE, indexOf(target), number, {length}, result);
    return result;
}

MVFPI_API int MVFPI_SetLogLevel(int level)
{
    SimulatorLock lock;
    auto& sim = lock.sim();
    sim.logLevel = level;
    sim.record(MVSIM_CALL_SET_LOG_LEVEL, -1, 0, {level}, 0);
    return 0;
}

}  // extern "C"
