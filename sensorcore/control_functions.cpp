// The simulator's control interface for tests and tools.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "guarded_call.h"
#include "mvsim.h"
#include "simulator.h"

using mvsim::SimDevice;

// Programs built before the truth grew read its first fields only.
static_assert(offsetof(MvsimFrameTruth, fingerId) == MVSIM_FRAME_TRUTH_BASIC_SIZE);
using mvsim::SimulatorLock;

extern "C" {

// Discards nothing itself: the new state comes from resetFromEnvironment, which runs with the lock
// held so that no sensor call sees a half-built simulator.
MVFPI_API void mvsimReset(void)
{
    mvsim::guardedCall([&] {
        SimulatorLock lock;
        lock.sim().resetFromEnvironment();
    });
}

MVFPI_API void mvsimClearDevices(void)
{
    mvsim::guardedCall([&] {
        SimulatorLock lock;
        lock.sim().clearDevices();
    });
}

// The index returned is the number the other functions here take as device. It is read while the
// lock is still held, and -1 stands for failure.
MVFPI_API int mvsimAddDevice(uint16_t productCode, const char* serial, int type)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        return lock.sim().addDevice(productCode, serial, type).index;
    });
}

MVFPI_API int mvsimRemoveDevice(int device)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        // Removing a device that is already detached fails with -1, so a second removal in a row
        // does not count as a success.
        if (target == nullptr || !target->attached) {
            return -1;
        }
        // Only the flag changes and the entry stays in the list, so the indexes of the other
        // devices do not shift. MVFPI_EnumDevice passes over the device from now on, while the
        // functions that look it up by index can still reach it.
        target->attached = false;
        return 0;
    });
}

MVFPI_API int mvsimDeviceCount(void)
{
    return mvsim::guardedCall(0, [&] {
        SimulatorLock lock;
        return lock.sim().attachedCount();
    });
}

// Only options 0 and 4 exist, and any other number gives -1 without a change. The value is stored
// unchecked. Setting option 4 to 0 makes MVFPI_GetImage answer MVSIM_ERR_NOT_READY until it is set
// to something else.
MVFPI_API int mvsimSetOption(int device, int option, int value)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || (option != 0 && option != 4)) {
            return -1;
        }
        (option == 0 ? target->option0 : target->option4) = value;
        return 0;
    });
}

MVFPI_API int mvsimSetType(int device, int type)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr) {
            return -1;
        }
        target->type = type;
        return 0;
    });
}

// The length comes from the caller, so text needs no NUL. A length of 0 gives an empty serial, and
// one equal to SERIAL_CAPACITY fills the field completely.
MVFPI_API int mvsimSetSerialNumber(int device, const char* text, int length)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || text == nullptr || length < 0 || length > mvsim::SERIAL_CAPACITY) {
            return -1;
        }
        // Clearing first keeps the tail of a longer, older serial from surviving: after "ABCDEF",
        // setting "XY" leaves "XY" followed by zero bytes, not "XYCDEF".
        std::memset(target->serial, 0, sizeof target->serial);
        std::memcpy(target->serial, text, static_cast<std::size_t>(length));
        // MVFPI_GetSerialNumber copies by this length and does not search for a NUL, which is what
        // lets a serial use the whole field.
        target->serialLength = length;
        return 0;
    });
}

// The counter belongs to the simulator, not to one device. Each MVFPI_Open whose entry matches a
// device uses up one failure: with a count of 2, the next two such opens return null and the third
// succeeds. A count of 0 or below turns the failures off.
MVFPI_API void mvsimFailOpens(int count)
{
    mvsim::guardedCall([&] {
        SimulatorLock lock;
        lock.sim().failOpens = std::max(count, 0);
    });
}

MVFPI_API void mvsimFailImages(int count, int status)
{
    mvsim::guardedCall([&] {
        SimulatorLock lock;
        lock.sim().failImages = std::max(count, 0);
        // MVFPI_GetImage returns this status as its own result, where 0 means a frame was
        // delivered. A status of 0 would therefore report success with nothing written, so it
        // becomes -1.
        lock.sim().failImageStatus = status != 0 ? status : -1;
    });
}

// A result of -1 means either no such device or a line with no stored level.
MVFPI_API int mvsimLineLevel(int device, int line)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr) {
            return -1;
        }
        // A lookup with find leaves the map as it is, whereas operator[] would add the line with
        // level 0 and change later answers.
        const auto found = target->lines.find(line);
        return found != target->lines.end() ? found->second : -1;
    });
}

MVFPI_API int mvsimOpenHandleCount(void)
{
    return mvsim::guardedCall(0, [&] {
        SimulatorLock lock;
        return lock.sim().openHandleCount();
    });
}

MVFPI_API int mvsimRebootCount(int device)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        return target != nullptr ? target->rebootCount : -1;
    });
}

MVFPI_API int mvsimFirmwareVersion(int device)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        return target != nullptr ? target->firmwareVersion : -1;
    });
}

MVFPI_API int mvsimLogLevel(void)
{
    return mvsim::guardedCall(0, [&] {
        SimulatorLock lock;
        return lock.sim().logLevel;
    });
}

// Valid indexes for mvsimGetCall run from 0 to this count minus 1, and another thread's call may
// raise the count in between.
MVFPI_API int mvsimCallCount(void)
{
    return mvsim::guardedCall(0, [&] {
        SimulatorLock lock;
        return static_cast<int>(lock.sim().calls().size());
    });
}

// The record is copied out under the lock, so the caller's copy stays good after mvsimClearCalls
// or further logging. On failure out is left untouched.
MVFPI_API int mvsimGetCall(int index, MvsimCall* out)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        const auto& calls = lock.sim().calls();
        if (out == nullptr || index < 0 || index >= static_cast<int>(calls.size())) {
            return -1;
        }
        *out = calls[static_cast<std::size_t>(index)];
        return 0;
    });
}

MVFPI_API void mvsimClearCalls(void)
{
    mvsim::guardedCall([&] {
        SimulatorLock lock;
        lock.sim().clearCalls();
    });
}

// Takes no lock because it writes only to the caller's struct. readEnvironmentConfig starts from
// the same values. The four phases add up to 6 + 3 + 8 + 3 = 20 frames.
MVFPI_API void mvsimDefaultScenario(MvsimScenario* out)
{
    mvsim::guardedCall([&] {
        if (out == nullptr) {
            return;
        }
        *out = MvsimScenario{};
        out->seed = 1;
        out->placements = 0;
        out->emptyFrames = 6;
        out->arrivingFrames = 3;
        out->heldFrames = 8;
        out->liftingFrames = 3;
        out->classes = 0;
        out->framesPerSecond = 0;
    });
}

// The whole scenario is checked before useScenario runs, so a rejected one leaves the device as it
// was. Zero is accepted in every checked field, and the seed and classes are taken as given.
MVFPI_API int mvsimSetScenario(int device, const MvsimScenario* scenario)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || scenario == nullptr || scenario->placements < 0 || scenario->emptyFrames < 0 ||
            scenario->arrivingFrames < 0 || scenario->heldFrames < 0 || scenario->liftingFrames < 0 ||
            scenario->framesPerSecond < 0) {
            return -1;
        }
        mvsim::useScenario(*target, *scenario);
        return 0;
    });
}

MVFPI_API int mvsimSetReplayFolder(int device, const char* path)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || path == nullptr) {
            return -1;
        }
        // The new source is built before the device is touched, so a folder that yields none gives
        // -1 and the device keeps its present source.
        auto source = mvsim::makeReplaySource(path);
        if (!source) {
            return -1;
        }
        target->source = std::move(source);
        // Frame numbering starts again at 0 with the new source. Dropping the truth makes the
        // truth functions fail until the first new frame, so they cannot describe a frame of the
        // old source.
        target->frameIndex = 0;
        target->hasTruth = false;
        return 0;
    });
}

MVFPI_API int mvsimSetTestPattern(int device)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr) {
            return -1;
        }
        target->source = mvsim::makeTestPatternSource();
        // The same restart as for a replay folder: the next frame is number 0 and has to be taken
        // before its truth can be read.
        target->frameIndex = 0;
        target->hasTruth = false;
        return 0;
    });
}

// This call has no size argument, so it writes only the basic fields, which fit in the smallest
// struct a caller may have. Callers that want the later fields use mvsimGetFrameTruth.
MVFPI_API int mvsimLastFrameTruth(int device, MvsimFrameTruth* out)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || out == nullptr || !target->hasTruth) {
            return -1;
        }
        std::memcpy(out, &target->lastTruth, MVSIM_FRAME_TRUTH_BASIC_SIZE);
        return 0;
    });
}

MVFPI_API int mvsimGetFrameTruth(int device, MvsimFrameTruth* out, int size)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        // A negative size is refused here, before the cast below would turn it into a huge
        // unsigned number.
        if (target == nullptr || out == nullptr || !target->hasTruth || size < MVSIM_FRAME_TRUTH_BASIC_SIZE) {
            return -1;
        }
        // The size is that of the caller's struct. A smaller one gets the leading bytes it has
        // room for. For a larger one the copy stops at sizeof(MvsimFrameTruth), and the bytes
        // beyond stay as they were.
        std::memcpy(out, &target->lastTruth, std::min(static_cast<std::size_t>(size), sizeof(MvsimFrameTruth)));
        return 0;
    });
}

MVFPI_API int mvsimSetFingerPool(int device, int fingers)
{
    return mvsim::guardedCall(-1, [&] {
        SimulatorLock lock;
        SimDevice* target = lock.sim().deviceAt(device);
        if (target == nullptr || fingers < 0 || fingers > MVSIM_MAX_FINGERS) {
            return -1;
        }
        // The pool is stored first, so that useScenario, given the scenario already in force, runs
        // with the new number.
        target->fingerPool = fingers;
        mvsim::useScenario(*target, target->scenario);
        return 0;
    });
}

}  // extern "C"
