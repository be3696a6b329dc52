/*
 * Finds devices through the sensor core, and builds, renews and tears down the context that stands
 * for an open one. openDevice registers and marks the new record before the set-up runs, because
 * releaseContext, which also cleans up after a failed set-up, acts only on a live context. First
 * opening and reopening share initialiseDevice; its mode decides whether the lines are driven from
 * defaults or from what the context remembers.
 */
#include "device/device_lifecycle.h"

#include <cstring>

#include "common/allocation.h"
#include "device/core_constants.h"
#include "mvsensorcore.h"

namespace ravkacap {

namespace {

enum class SetupMode { First, Reopen };

void setLine(const SensorContext& context, int line, int level)
{
    MVFPI_SetGPIO(context.coreHandle, line, level);
}

// Reads an option into a place; what the core leaves unwritten stays.
void readOption(const SensorContext& context, int option, int32_t& place)
{
    int value = place;
    MVFPI_GetOption(context.coreHandle, option, &value);
    place = value;
}

bool allocateFrameBuffers(SensorContext& context)
{
    // The detector compares with backgroundFrame before it first writes it,
    // so every buffer starts zero-filled.
    context.rawFrame = allocateArray<uint8_t>(FRAME_BUFFER_BYTES);
    if (!context.rawFrame) {
        return false;
    }
    context.frameBufferSize = FRAME_BUFFER_BYTES;
    FrameBuffer* rest[] = {&context.backgroundFrame, &context.matchMask, &context.workFrame, &context.workFrameCopy};
    for (FrameBuffer* buffer : rest) {
        *buffer = allocateArray<uint8_t>(FRAME_BUFFER_BYTES);
        // Buffers already taken stay in the context, and openDevice frees them through
        // releaseContext.
        if (!*buffer) {
            return false;
        }
    }
    return true;
}

// The core's results are not examined here: whatever it leaves is used.
bool initialiseDevice(SensorContext& context, SetupMode mode)
{
    if (mode == SetupMode::First) {
        context.line49Level = LINE_49_ON;
        setLine(context, LINE_49, context.line49Level);
        setLine(context, LINE_48, LINE_48_DETECTED);
        context.captureMode = SENSOR_CAPTURE_DETECTED;
    } else {
        setLine(context, LINE_49, context.line49Level);
        setLine(context, LINE_48, context.captureMode == SENSOR_CAPTURE_RAW ? LINE_48_RAW : LINE_48_DETECTED);
    }

    // On a reopen, an answer the core leaves unwritten keeps the value from the set-up before.
    readOption(context, CORE_OPTION_CAPABILITY, context.coreOption0);
    if (context.coreOption0 == 1) {
        if (mode == SetupMode::Reopen && context.captureMode == SENSOR_CAPTURE_RAW) {
            setLine(context, LINE_21, LINE_21_RAW);
        }
        setLine(context, LINE_83, LINE_83_ON);
    }
    int32_t status = 0;
    readOption(context, CORE_OPTION_STATUS, status);
    // Only the low 16 bits are kept: a status of 0x12345 is stored as 0x2345.
    context.option4Snapshot = static_cast<uint16_t>(status & 0xFFFF);

    if (mode == SetupMode::First) {
        MVFPI_GetSerialNumber(context.coreHandle, context.serialNumber, static_cast<uint8_t>(SERIAL_NUMBER_CAPACITY));
        // The core may fill all 64 bytes without a terminator.
        context.serialNumber[sizeof context.serialNumber - 1] = '\0';
        if (!allocateFrameBuffers(context)) {
            return false;
        }
        context.width = IMAGE_WIDTH;
        context.height = IMAGE_HEIGHT;
    }

    int type = context.sensorType;
    MVFPI_GetType(context.coreHandle, &type);
    context.sensorType = type;
    return true;
}

bool isFamilyProduct(const DeviceEntry& entry)
{
    const uint16_t code = sensorEntryProductCode(&entry);
    return code >= PRODUCT_CODE_FIRST && code <= PRODUCT_CODE_LAST;
}

}  // namespace

int enumerateDevices(DeviceEntry* out, int max)
{
    DeviceEntry table[MAX_ENUM_ENTRIES];
    std::memset(table, 0, sizeof table);
    const int found = MVFPI_EnumDevice(SENSOR_VENDOR_ID, 0, table, MAX_ENUM_ENTRIES, 0);

    int copied = 0;
    // The core's count is not relied on to fit the table, and a negative count or a max of 0 or
    // less copies nothing.
    for (int i = 0; i < found && i < MAX_ENUM_ENTRIES && copied < max; ++i) {
        if (isFamilyProduct(table[i])) {
            std::memcpy(&out[copied++], &table[i], sizeof(DeviceEntry));
        }
    }
    return copied;
}

SensorContext* openDevice(const DeviceEntry& entry)
{
    void* coreHandle = MVFPI_Open(&entry, OPEN_ARGUMENT, OPEN_ARGUMENT);
    if (coreHandle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<SensorContext> context = allocateObject<SensorContext>();
    if (!context) {
        MVFPI_Close(coreHandle);
        return nullptr;
    }
    // The table of open contexts may be full. The unique_ptr then frees the record, so only the
    // core handle has to be closed by hand.
    if (!registerContext(context.get())) {
        MVFPI_Close(coreHandle);
        return nullptr;
    }
    context->marker = SENSOR_CONTEXT_MARKER;
    context->coreHandle = coreHandle;
    std::memcpy(&context->deviceEntry, &entry, sizeof(DeviceEntry));

    if (!initialiseDevice(*context, SetupMode::First)) {
        // releaseContext deletes the record itself, so the unique_ptr must give it up first or it
        // would be deleted twice.
        releaseContext(context.release());
        return nullptr;
    }
    return context.release();
}

int reopenDevice(SensorContext& context)
{
    // The new handle is opened before the old one is closed, so that a failed open leaves the
    // context with the handle it had.
    void* coreHandle = MVFPI_Open(&context.deviceEntry, OPEN_ARGUMENT, OPEN_ARGUMENT);
    if (coreHandle == nullptr) {
        return SENSOR_ERR_DEVICE;
    }
    MVFPI_Close(context.coreHandle);
    context.coreHandle = coreHandle;
    // The result needs no test: only a first set-up allocates, and nothing else in it returns
    // false.
    initialiseDevice(context, SetupMode::Reopen);
    return SENSOR_OK;
}

void releaseContext(SensorContext* context)
{
    // Null and a handle that is already closed also end here, before any field is used.
    if (!isLiveContext(context)) {
        return;
    }
    // The lines are driven through the core handle, so this must come before MVFPI_Close.
    setLine(*context, LINE_48, LINE_48_OFF);
    setLine(*context, LINE_21, LINE_21_OFF);
    FrameBuffer* buffers[] = {&context->rawFrame, &context->backgroundFrame, &context->matchMask, &context->workFrame,
                              &context->workFrameCopy};
    for (FrameBuffer* buffer : buffers) {
        buffer->reset();
    }
    MVFPI_Close(context->coreHandle);
    // The address is withdrawn while the record still exists. After the delete, a new context
    // could be given the same address, and unregistering late would remove that one instead.
    context->marker = 0;
    unregisterContext(context);
    delete context;
}

}  // namespace ravkacap
