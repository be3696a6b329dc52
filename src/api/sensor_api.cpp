// The exported C functions: argument and handle checks, then the internal
// routine. Nothing thrown below may cross into the application.
#include <cstring>

#include "capture/capture.h"
#include "device/context.h"
#include "device/device_lifecycle.h"
#include "device/handshake.h"
#include "device/maintenance.h"
#include "device/parameters.h"
#include "ravkacap.h"

using ravkacap::isLiveContext;
using ravkacap::SensorContext;

namespace {

// Only a cast, with no check of its own: a function that needs a live context calls isLiveContext
// on the handle before it dereferences the result.
SensorContext* contextOf(void* handle)
{
    return static_cast<SensorContext*>(handle);
}

// Runs body, turning any exception into fallback.
template <typename Result, typename Body>
Result guarded(Result fallback, Body body) noexcept
{
    // Result is deduced from the fallback, so the body's value is converted to that type. The
    // noexcept holds because the catch takes every exception.
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

extern "C" {

RAVKACAP_API int sensorGetVersion(char* buffer, int size)
{
    return ravkacap::writeVersion(buffer, size);
}

RAVKACAP_API int sensorEnumDevices(DeviceEntry* entries, int max)
{
    // A null array is refused only when max is positive; null with max 0 goes on to
    // enumerateDevices.
    if (entries == nullptr && max > 0) {
        return SENSOR_ERR_INVALID;
    }
    // An exception comes back as 0 here, not as one of the SENSOR_ERR codes.
    return guarded(0, [&] { return ravkacap::enumerateDevices(entries, max); });
}

RAVKACAP_API void* sensorOpen(const DeviceEntry* entry)
{
    if (entry == nullptr) {
        return nullptr;
    }
    // The void* is spelled out because a bare nullptr fallback would make Result std::nullptr_t,
    // which cannot carry the opened handle.
    return guarded<void*>(nullptr, [&]() -> void* { return ravkacap::openDevice(*entry); });
}

RAVKACAP_API int sensorReOpen(void* handle)
{
    if (handle == nullptr) {
        return SENSOR_ERR_INVALID;
    }
    // This must precede the dereference in the body below. Null was answered earlier with a
    // different code, so the caller can tell the two cases apart.
    if (!isLiveContext(handle)) {
        return SENSOR_ERR_NOT_CONTEXT;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::reopenDevice(*contextOf(handle)); });
}

RAVKACAP_API int sensorClose(void* handle)
{
    if (handle == nullptr) {
        return SENSOR_ERR_INVALID;
    }
    // The fallback equals the normal result: closing any non-null handle reports SENSOR_OK, even
    // if the release throws.
    return guarded(SENSOR_OK, [&] {
        ravkacap::releaseContext(contextOf(handle));
        return SENSOR_OK;
    });
}

RAVKACAP_API int sensorRebootEx(const DeviceEntry* entry)
{
    // The entry is passed on as a pointer, null included, whereas sensorOpen answers null itself.
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::rebootEntry(entry); });
}

RAVKACAP_API int sensorCapture(void* handle, unsigned char* image, int length)
{
    // Refusing lengths of 0 and below keeps the later conversions to size_t from wrapping to huge
    // values.
    if (handle == nullptr || image == nullptr || length <= 0) {
        return SENSOR_ERR_INVALID;
    }
    // captureFrame leaves the buffer zero-filled on every outcome, with the
    // image over the fill on success; it writes each byte once.
    try {
        // guarded would only return a code; here the catch must also clear the image, since an
        // exception can leave the buffer partly written or untouched.
        return ravkacap::captureFrame(contextOf(handle), image, length);
    } catch (...) {
        std::memset(image, 0, static_cast<std::size_t>(length));
        return SENSOR_ERR_DEVICE;
    }
}

RAVKACAP_API int sensorCheck(void* handle, int challenge)
{
    // The codes differ from those of sensorStatus: null gives SENSOR_ERR_NOT_READY, and a handle
    // that is not live gives SENSOR_ERR_NULL.
    if (handle == nullptr) {
        return SENSOR_ERR_NOT_READY;
    }
    if (!isLiveContext(handle)) {
        return SENSOR_ERR_NULL;
    }
    // The challenge is taken as its 32-bit pattern, so -1 goes in as 4294967295. The answer shares
    // the int return value with the error codes above.
    return static_cast<int>(ravkacap::answerChallenge(static_cast<uint32_t>(challenge)));
}

RAVKACAP_API int sensorGetParameter(void* handle, int code)
{
    if (handle == nullptr) {
        return SENSOR_ERR_INVALID;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::getParameter(*contextOf(handle), code); });
}

RAVKACAP_API int sensorSetParameter(void* handle, int code, int value)
{
    if (handle == nullptr) {
        return SENSOR_ERR_INVALID;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::setParameter(*contextOf(handle), code, value); });
}

RAVKACAP_API int sensorGetParameterEx(void* handle, int code, void* out, int* size)
{
    // size is dereferenced in the call below, so it is checked along with out. Null gives
    // SENSOR_ERR_NULL here, but SENSOR_ERR_INVALID in sensorGetParameter.
    if (handle == nullptr || out == nullptr || size == nullptr) {
        return SENSOR_ERR_NULL;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::getParameterEx(*contextOf(handle), code, out, *size); });
}

RAVKACAP_API int sensorSetParameterEx(void* handle, int code, const int* in, int size)
{
    // Checked first because the call dereferences in; size is handed on as it came.
    if (handle == nullptr || in == nullptr) {
        return SENSOR_ERR_NULL;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::setParameterEx(*contextOf(handle), code, *in, size); });
}

RAVKACAP_API int sensorStatus(void* handle)
{
    if (handle == nullptr) {
        return SENSOR_ERR_NULL;
    }
    if (!isLiveContext(handle)) {
        return SENSOR_ERR_NOT_CONTEXT;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::deviceStatus(*contextOf(handle)); });
}

RAVKACAP_API int sensorReboot(void* handle)
{
    if (handle == nullptr) {
        return SENSOR_ERR_NULL;
    }
    if (!isLiveContext(handle)) {
        return SENSOR_ERR_NOT_CONTEXT;
    }
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::rebootDevice(*contextOf(handle)); });
}

RAVKACAP_API void sensorSetLogLevel(int level)
{
    // guarded has to return something, so the body supplies a 0 that is then dropped.
    guarded(0, [&] {
        ravkacap::setCoreLogLevel(level);
        return 0;
    });
}

RAVKACAP_API int sensorUpgrade(void* handle, const unsigned char* data, int length)
{
    if (handle == nullptr) {
        return SENSOR_ERR_NULL;
    }
    if (!isLiveContext(handle)) {
        return SENSOR_ERR_NOT_CONTEXT;
    }
    // Only the handle is checked in this function; data and length reach upgradeFirmware
    // unchanged.
    return guarded(SENSOR_ERR_DEVICE, [&] { return ravkacap::upgradeFirmware(*contextOf(handle), data, length); });
}

RAVKACAP_API int sensorWDTEnable(void* /*handle*/, int /*enable*/)
{
    // The same answer for every handle, null included.
    return SENSOR_ERR_UNSUPPORTED;
}

RAVKACAP_API int sensorWDTReset(void* /*handle*/)
{
    // Reports success without touching any device, so a periodic caller sees no error.
    return SENSOR_OK;
}

}  // extern "C"
