/*
 * Reads and writes an open device's settings by number. The plain pair switches on the code and
 * returns a value or an error in the same int. The Ex pair first checks the code against a table
 * of ranges, then the caller's size, and hands integer codes on to the plain pair; the two texts
 * are read only through getParameterEx. A change of capture mode is the one write that takes
 * effect, and it drives the hardware lines.
 */
#include "device/parameters.h"

#include <cstring>

#include "device/core_constants.h"
#include "mvsensorcore.h"

namespace ravkacap {

namespace {

constexpr int RESOLUTION_DPI = 500;

// Both ends belong to the range: {200, 202} holds 200, 201 and 202.
struct CodeRange {
    int first;
    int last;
};

constexpr CodeRange EX_GET_INTEGER_CODES[] = {{1, 7}, {101, 107}, {200, 202}, {1002, 1016}, {31001, 31001}};
// The two tables differ: 202, 1015, 1016 and 31001 pass only for reading, 2001 to 2005 only for
// setting.
constexpr CodeRange EX_SET_CODES[] = {{1, 7}, {101, 107}, {200, 201}, {1002, 1014}, {2001, 2005}};

template <std::size_t N>
bool inRanges(const CodeRange (&ranges)[N], int code)
{
    for (const CodeRange& range : ranges) {
        if (code >= range.first && code <= range.last) {
            return true;
        }
    }
    return false;
}

void setCaptureMode(SensorContext& context, int value)
{
    context.captureMode = value;
    // Uses the capability stored at the last set-up; the core is not asked again.
    const bool lines21And83 = context.coreOption0 == 1;
    if (value != SENSOR_CAPTURE_DETECTED) {
        if (lines21And83) {
            MVFPI_SetGPIO(context.coreHandle, LINE_21, LINE_21_RAW);
        }
        MVFPI_SetGPIO(context.coreHandle, LINE_48, LINE_48_RAW);
    } else if (context.sensorType == SENSOR_TYPE_RAW_DEFAULT) {
        if (lines21And83) {
            MVFPI_SetGPIO(context.coreHandle, LINE_21, LINE_21_OFF);
        }
        MVFPI_SetGPIO(context.coreHandle, LINE_48, LINE_48_DETECTED);
    }
}

int copyText(const char* text, std::size_t length, void* out, int& capacity)
{
    // The negative test comes first, because -1 as a std::size_t would be huge and pass. The NUL
    // needs room but is not counted in the length handed back: a text of 8 characters needs 9
    // bytes and sets capacity to 8.
    if (capacity < 0 || static_cast<std::size_t>(capacity) < length + 1) {
        return SENSOR_ERR_UNSUPPORTED;
    }
    std::memcpy(out, text, length + 1);
    capacity = static_cast<int>(length);
    return SENSOR_OK;
}

}  // namespace

int getParameter(SensorContext& context, int code)
{
    switch (code) {
    case SENSOR_PARAM_WIDTH:
        return context.width;
    case SENSOR_PARAM_HEIGHT:
        return context.height;
    case SENSOR_PARAM_RESOLUTION:
        return RESOLUTION_DPI;
    case SENSOR_PARAM_CAPTURE_MODE:
        return context.captureMode;
    case SENSOR_PARAM_IMAGE_BYTES:
        return context.width * context.height;
    case SENSOR_PARAM_STATUS_SNAPSHOT:
        return context.option4Snapshot;
    case SENSOR_PARAM_CORE_OPTION0: {
        int value = 0;
        MVFPI_GetOption(context.coreHandle, CORE_OPTION_CAPABILITY, &value);
        return value;
    }
    default:
        return SENSOR_ERR_UNSUPPORTED;
    }
}

int setParameter(SensorContext& context, int code, int value)
{
    switch (code) {
    case SENSOR_PARAM_RESOLUTION:
        // The resolution is a constant, so setting it gets a different error from a code that is
        // not known.
        return SENSOR_ERR_REJECTED;
    case SENSOR_PARAM_CAPTURE_MODE:
        setCaptureMode(context, value);
        return SENSOR_OK;
    default:
        return SENSOR_ERR_UNSUPPORTED;
    }
}

int getParameterEx(SensorContext& context, int code, void* out, int& capacity)
{
    if (inRanges(EX_GET_INTEGER_CODES, code)) {
        // With sizeof cast to int the comparison is signed, so a negative capacity is refused too.
        if (capacity < static_cast<int>(sizeof(int))) {
            return SENSOR_ERR_UNSUPPORTED;
        }
        const int value = getParameter(context, code);
        std::memcpy(out, &value, sizeof value);
        capacity = static_cast<int>(sizeof value);
        return SENSOR_OK;
    }
    switch (code) {
    case SENSOR_PARAM_SERIAL_NUMBER:
        return copyText(context.serialNumber, strnlen(context.serialNumber, sizeof context.serialNumber), out,
                        capacity);
    case SENSOR_PARAM_AUX_TEXT:
        return copyText(context.auxText, strnlen(context.auxText, sizeof context.auxText), out, capacity);
    default:
        return SENSOR_ERR_REJECTED;
    }
}

int setParameterEx(SensorContext& context, int code, const int& in, int size)
{
    // The code is judged before the size, so a code outside the table gives SENSOR_ERR_REJECTED
    // whatever the size.
    if (!inRanges(EX_SET_CODES, code)) {
        return SENSOR_ERR_REJECTED;
    }
    if (size < static_cast<int>(sizeof(int))) {
        return SENSOR_ERR_UNSUPPORTED;
    }
    return setParameter(context, code, in);
}

}  // namespace ravkacap
