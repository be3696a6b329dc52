"""Python binding of libravkacap.so, the fingerprint sensor library.

A thin layer over the 18 sensor... functions of ravkacap.h, using ctypes
only. Negative results become ResultError; values that the C interface
returns as plain ints (handshake answers, parameter values) stay ints.

    import ravkacap
    with ravkacap.Sensor(0) as sensor:       # the first sensor; or a serial
        image = sensor.capture(timeout=30)   # 92160 bytes, a 256 x 360 image
        for image in sensor.frames(count=3, timeout=30):
            ...                              # one image per finger placement

Sizes are written as they are counted: an image is width x height, 256 x 360
pixels; an array is rows x columns, 360 x 256 (array.shape).

capture() without a timeout polls once and gives None when there is no
image; with one it polls until an image comes, as the ravkacap tool does, and
raises CaptureTimeout when none came in time. Sensor(0, raw=True) or
sensor.capture_mode = SENSOR_CAPTURE_RAW hands out every frame instead of one
image per placement. With NumPy installed, capture(as_array=True),
frames(as_array=True) and to_array() give uint8 arrays of 360 rows x 256
columns; NumPy is not needed otherwise.

The library is loaded at the first call, from the path given to load(),
else from the path in the RAVKACAP_LIBRARY environment variable, else from
the prefix this package is installed in, else as "libravkacap.so.2" through
the dynamic loader's search (LD_LIBRARY_PATH, the system's library path).
When none loads, LibraryNotFoundError names every place tried, in one line.

A Sensor serialises its own calls with a lock, so a sensor shared between
threads never has two calls in the library at once, and close() never frees
a handle that another thread is still using.
"""

from __future__ import annotations

import ctypes
import math
import operator
import numbers
import os
import threading
import time
from typing import TYPE_CHECKING, Any, Iterator, List, Literal, Optional, Union, overload

if TYPE_CHECKING:  # NumPy is optional: only to_array() and as_array=True need it
    import numpy

Image = Union[bytes, "numpy.ndarray"]

# ---- Constants, as named in ravkacap.h -------------------------------------

SENSOR_OK = 0
SENSOR_ERR_NOT_READY = -1
SENSOR_ERR_NULL = -2
SENSOR_ERR_UNSUPPORTED = -3
SENSOR_ERR_REJECTED = -5
SENSOR_ERR_NOT_CONTEXT = -6
SENSOR_ERR_INVALID = -8
SENSOR_ERR_DEVICE = -10

SENSOR_IMAGE_WIDTH = 256
SENSOR_IMAGE_HEIGHT = 360
SENSOR_IMAGE_BYTES = SENSOR_IMAGE_WIDTH * SENSOR_IMAGE_HEIGHT

SENSOR_PARAM_WIDTH = 1
SENSOR_PARAM_HEIGHT = 2
SENSOR_PARAM_RESOLUTION = 3
SENSOR_PARAM_CAPTURE_MODE = 5
SENSOR_PARAM_IMAGE_BYTES = 106
SENSOR_PARAM_STATUS_SNAPSHOT = 202
SENSOR_PARAM_CORE_OPTION0 = 31001
SENSOR_PARAM_SERIAL_NUMBER = 1103
SENSOR_PARAM_AUX_TEXT = 1104

SENSOR_CAPTURE_RAW = 1
SENSOR_CAPTURE_DETECTED = 0

# tests/bindings holds these equal to the header's.
_RESULT_NAMES = {value: name for name, value in globals().items() if name.startswith("SENSOR_ERR_")}

# The codes sensorGetParameter answers; for all others it gives -3. Values of
# these codes are returned as they are, even negative ones (the capture mode
# is stored unchanged, option 0 comes from the device).
_ANSWERED_PARAMETERS = frozenset({
    SENSOR_PARAM_WIDTH, SENSOR_PARAM_HEIGHT, SENSOR_PARAM_RESOLUTION, SENSOR_PARAM_CAPTURE_MODE,
    SENSOR_PARAM_IMAGE_BYTES, SENSOR_PARAM_STATUS_SNAPSHOT, SENSOR_PARAM_CORE_OPTION0,
})

_MIN_POLL_PERIOD = 0.005  # seconds from one poll's start to the next, as the tool
_MAX_DEVICES = 128  # the most the library asks the core for
_VERSION_BUFFER_BYTES = 20  # the smallest buffer sensorGetVersion accepts
_TEXT_BUFFER_BYTES = 64  # serial number: at most 63 characters and a NUL
_INT32_MIN, _INT32_MAX, _UINT32_MAX = -(1 << 31), (1 << 31) - 1, (1 << 32) - 1


# ---- Errors -----------------------------------------------------------------

class RavkacapError(Exception):
    """Any failure reported by this package."""


class ResultError(RavkacapError):
    """A negative result of a library function.

    code is the result; name is its SENSOR_ERR_ name, or None where the
    result is the sensor core's, passed through unchanged (reboots and
    upgrades), or not one of the header's codes. function is the C name.
    """

    def __init__(self, function: str, code: int, from_core: bool = False):
        self.function = function
        self.code = code
        self.name = None if from_core else _RESULT_NAMES.get(code)
        if from_core:
            text = f"{function}: the sensor core answered {code}"
        else:
            text = f"{function}: {self.name or 'unknown result'} ({code})"
        super().__init__(text)


class ClosedSensorError(RavkacapError):
    """A call on a Sensor after close()."""


class SensorNotFoundError(RavkacapError, LookupError):
    """No attached sensor has the index or serial number asked for."""


class CaptureTimeout(RavkacapError, TimeoutError):
    """No image came within the timeout of a blocking capture.

    timeout is the time waited, in seconds; polls the number of frames read.
    Also a TimeoutError, so ``except TimeoutError`` catches it.
    """

    def __init__(self, timeout: float, polls: int):
        self.timeout = timeout
        self.polls = polls
        super().__init__(f"no image within {timeout:g} s ({polls} frames read)")


class LibraryNotFoundError(RavkacapError, OSError):
    """libravkacap.so.2 could not be loaded from any place tried.

    tried lists (place, reason) pairs; the message is one line naming them.
    """

    def __init__(self, tried: List[tuple]):
        self.tried = list(tried)
        places = "; ".join(f"{place} ({reason})" for place, reason in self.tried)
        super().__init__(f"cannot load libravkacap: tried {places}")

    def __str__(self) -> str:
        return self.args[0]


# ---- The device descriptor -------------------------------------------------

class DeviceEntry(ctypes.Structure):
    """One attached sensor, 84 bytes as sensorEnumDevices fills them.

    Only product_code means anything here; the other bytes are the sensor
    core's and go back to it unchanged.
    """

    _fields_ = [
        ("reserved", ctypes.c_uint8 * 2),
        ("productCode", ctypes.c_uint16),
        ("opaque", ctypes.c_uint8 * 80),
    ]

    @property
    def product_code(self) -> int:
        """Little-endian in bytes 2 and 3, whatever the host's byte order."""
        data = bytes(self)
        return data[2] | (data[3] << 8)

    def __repr__(self):
        return f"DeviceEntry(product_code=0x{self.product_code:04X})"


assert ctypes.sizeof(DeviceEntry) == 84


# ---- Loading ----------------------------------------------------------------

_DEFAULT_LIBRARY = "libravkacap.so.2"
_HANDLE = ctypes.c_void_p
_ENTRY_POINTER = ctypes.POINTER(DeviceEntry)
_BYTES_POINTER = ctypes.POINTER(ctypes.c_ubyte)
_INT = ctypes.c_int

# name: (restype, argtypes), as declared in ravkacap.h
_PROTOTYPES = {
    "sensorGetVersion": (_INT, [ctypes.POINTER(ctypes.c_char), _INT]),
    "sensorEnumDevices": (_INT, [_ENTRY_POINTER, _INT]),
    "sensorOpen": (_HANDLE, [_ENTRY_POINTER]),
    "sensorReOpen": (_INT, [_HANDLE]),
    "sensorClose": (_INT, [_HANDLE]),
    "sensorRebootEx": (_INT, [_ENTRY_POINTER]),
    "sensorCapture": (_INT, [_HANDLE, _BYTES_POINTER, _INT]),
    "sensorCheck": (_INT, [_HANDLE, _INT]),
    "sensorGetParameter": (_INT, [_HANDLE, _INT]),
    "sensorSetParameter": (_INT, [_HANDLE, _INT, _INT]),
    "sensorGetParameterEx": (_INT, [_HANDLE, _INT, ctypes.c_void_p, ctypes.POINTER(_INT)]),
    "sensorSetParameterEx": (_INT, [_HANDLE, _INT, ctypes.POINTER(_INT), _INT]),
    "sensorStatus": (_INT, [_HANDLE]),
    "sensorReboot": (_INT, [_HANDLE]),
    "sensorSetLogLevel": (None, [_INT]),
    "sensorUpgrade": (_INT, [_HANDLE, _BYTES_POINTER, _INT]),
    "sensorWDTEnable": (_INT, [_HANDLE, _INT]),
    "sensorWDTReset": (_INT, [_HANDLE]),
}

_library = None
_library_path = None
_load_lock = threading.Lock()


def _installed_library() -> str:
    # Three folders up from the package: the libdir it was installed into.
    candidate = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", _DEFAULT_LIBRARY)
    return os.path.normpath(candidate)


def _candidates(path: Optional[str]) -> List[tuple]:
    """(what ctypes loads, how to name it) in the order tried.

    A path given to load() or in RAVKACAP_LIBRARY is the only one tried: the
    caller asked for that file, and another one found silently would hide it.
    """
    if path:
        return [(path, path)]
    if os.environ.get("RAVKACAP_LIBRARY"):
        wanted = os.environ["RAVKACAP_LIBRARY"]
        return [(wanted, f"{wanted} from RAVKACAP_LIBRARY")]
    return [(_installed_library(), _installed_library()),
            (_DEFAULT_LIBRARY, f"{_DEFAULT_LIBRARY} through the loader's search path")]


def _reason(wanted: str, error: OSError) -> str:
    # The loader's text, on one line, without the file name the place gives.
    text = " ".join(str(error).split())
    if text.startswith(wanted + ": "):
        text = text[len(wanted) + 2:]
    return text.replace("cannot open shared object file: ", "") or "cannot be loaded"


def load(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library once and returns its ctypes.CDLL.

    path, else $RAVKACAP_LIBRARY, else the library of the prefix this package
    is installed in (PREFIX/lib/python3/dist-packages/ravkacap beside
    PREFIX/lib/libravkacap.so.2), else "libravkacap.so.2" from the loader's
    search path. Asking for another path once loaded is an error. When no
    place has the library, LibraryNotFoundError names the places tried.
    """
    global _library, _library_path
    with _load_lock:
        if _library is not None:
            if path is not None and path != _library_path:
                raise RavkacapError(f"libravkacap is already loaded from {_library_path}")
            return _library
        tried = []
        library = None
        for wanted, place in _candidates(path):
            if os.sep in wanted and not os.path.exists(wanted):
                tried.append((place, "no such file"))
                continue
            try:
                library = ctypes.CDLL(wanted)
                break
            except OSError as error:
                tried.append((place, _reason(wanted, error)))
        if library is None:
            raise LibraryNotFoundError(tried) from None
        missing = [name for name in _PROTOTYPES if not hasattr(library, name)]
        if missing:
            more = f" and {len(missing) - 1} more" if len(missing) > 1 else ""
            raise LibraryNotFoundError([(wanted, f"not libravkacap: no {missing[0]}{more}")]) from None
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(library, name)
            function.restype = restype
            function.argtypes = argtypes
        _library, _library_path = library, wanted
        return library


def _int32(value, what, unsigned_too=False):
    # ctypes would silently cut a larger int down to 32 bits.
    if isinstance(value, bool):
        raise TypeError(f"{what} must be an int, not bool")
    value = operator.index(value)
    top = _UINT32_MAX if unsigned_too else _INT32_MAX
    if not _INT32_MIN <= value <= top:
        raise OverflowError(f"{what} {value} does not fit in 32 bits")
    return value - (1 << 32) if value > _INT32_MAX else value


def _seconds(timeout) -> float:
    # A number of seconds: "1" or True is a mistake of the caller, not a time.
    if isinstance(timeout, bool) or not isinstance(timeout, numbers.Real):
        raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
    seconds = float(timeout)
    if math.isnan(seconds) or seconds < 0:
        raise ValueError(f"timeout {timeout} is not a number of seconds from 0 up")
    return seconds


def _flag(value, what) -> bool:
    if not isinstance(value, bool):
        raise TypeError(f"{what} must be True or False, not {type(value).__name__}")
    return value


def _checked(function, result, from_core=False):
    if result < 0:
        raise ResultError(function, result, from_core)
    return result


# ---- Functions without a handle -------------------------------------------

def version() -> str:
    """The library's version text, "2.0.0.1"."""
    buffer = ctypes.create_string_buffer(_VERSION_BUFFER_BYTES)
    _checked("sensorGetVersion", load().sensorGetVersion(buffer, len(buffer)))
    return buffer.value.decode("ascii")


def devices() -> List[DeviceEntry]:
    """The attached sensors of the supported family, as DeviceEntry records."""
    entries = (DeviceEntry * _MAX_DEVICES)()
    count = _checked("sensorEnumDevices", load().sensorEnumDevices(entries, _MAX_DEVICES))
    return [DeviceEntry.from_buffer_copy(entries[i]) for i in range(count)]


def reboot_entry(entry: DeviceEntry) -> None:
    """Has the core reboot the device of an entry; no open Sensor needed."""
    entry = _entry_copy(entry)
    _checked("sensorRebootEx", load().sensorRebootEx(ctypes.byref(entry)), from_core=True)


def set_log_level(level: int) -> None:
    """Sets the sensor core's log level (the library itself logs nothing)."""
    load().sensorSetLogLevel(_int32(level, "log level"))


def _numpy() -> Any:
    try:
        import numpy
    except ImportError as error:
        raise ImportError("ravkacap: arrays need NumPy, which is not installed "
                          "(pip install numpy, or apt-get install python3-numpy)") from error
    return numpy


def _array_of(buffer: Any) -> "numpy.ndarray":
    numpy = _numpy()
    return numpy.frombuffer(buffer, dtype=numpy.uint8).reshape(SENSOR_IMAGE_HEIGHT, SENSOR_IMAGE_WIDTH).copy()


def to_array(image: Union[bytes, bytearray, memoryview]) -> "numpy.ndarray":
    """A captured image as a NumPy uint8 array of 360 rows x 256 columns.

    The array is a writable copy. Needs NumPy; ImportError names the
    packages to install when it is missing.
    """
    data = memoryview(image).cast("B")
    if data.nbytes != SENSOR_IMAGE_BYTES:
        raise ValueError(f"an image has {SENSOR_IMAGE_BYTES} bytes, not {data.nbytes}")
    return _array_of(data)


def _entry_copy(entry):
    if not isinstance(entry, DeviceEntry):
        raise TypeError(f"expected a DeviceEntry from devices(), not {type(entry).__name__}")
    return DeviceEntry.from_buffer_copy(entry)


# ---- An open sensor ---------------------------------------------------------

def _serial_of(handle) -> str:
    buffer = ctypes.create_string_buffer(_TEXT_BUFFER_BYTES)
    size = _INT(len(buffer))
    _checked("sensorGetParameterEx",
             _library.sensorGetParameterEx(handle, SENSOR_PARAM_SERIAL_NUMBER, buffer, ctypes.byref(size)))
    return buffer.raw[:size.value].decode("utf-8", "surrogateescape")


def _indexed_entry(index) -> DeviceEntry:
    if isinstance(index, bool) or not isinstance(index, numbers.Integral):
        raise TypeError("a sensor is an index into devices(), a serial number or a DeviceEntry, "
                        f"not {type(index).__name__}")
    index = operator.index(index)
    if index < 0:
        raise ValueError(f"sensor index {index} is below 0")
    entries = devices()
    if index >= len(entries):
        raise SensorNotFoundError(f"no sensor {index}: {len(entries)} attached")
    return entries[index]


class Sensor:
    """An open sensor. Close it, or use it as a context manager.

    device is the index of the sensor in devices() (Sensor(0): the first),
    its serial number as a str (each attached sensor is opened to read its
    serial, and the others are closed again), or a DeviceEntry from
    devices(). SensorNotFoundError says when there is no such sensor.
    raw=True sets the capture mode to SENSOR_CAPTURE_RAW at once: every
    frame is handed out, not one image per finger placement.
    """

    def __init__(self, device: Union[int, str, DeviceEntry], *, raw: bool = False):
        _flag(raw, "raw")
        self._lock = threading.Lock()
        self._handle = None
        self._image = (ctypes.c_ubyte * SENSOR_IMAGE_BYTES)()
        if isinstance(device, str):
            self.entry, self._handle = self._open_serial(device)
        else:
            self.entry = _entry_copy(device) if isinstance(device, DeviceEntry) else _indexed_entry(device)
            self._handle = load().sensorOpen(ctypes.byref(self.entry))
            if not self._handle:
                self._handle = None
                raise RavkacapError(f"the sensor {self.entry!r} cannot be opened")
        if raw:
            try:
                self.capture_mode = SENSOR_CAPTURE_RAW
            except BaseException:
                self.close()
                raise

    @staticmethod
    def _open_serial(serial: str):
        if not serial:
            raise ValueError("the serial number is empty")
        seen = []
        for entry in devices():
            handle = _library.sensorOpen(ctypes.byref(entry))
            if not handle:
                seen.append(f"{entry!r} (cannot be opened)")
                continue
            try:
                text = _serial_of(handle)
            except ResultError:
                _library.sensorClose(handle)
                raise
            if text == serial:
                return entry, handle
            _library.sensorClose(handle)
            seen.append(text)
        raise SensorNotFoundError(f"no sensor has the serial number {serial!r}; "
                                  f"attached: {', '.join(seen) or 'none'}")

    def __enter__(self) -> "Sensor":
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        # A forgotten sensor still releases its device.
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<ravkacap.Sensor {state} product_code=0x{self.entry.product_code:04X}>"

    @property
    def closed(self) -> bool:
        return getattr(self, "_handle", None) is None

    def close(self) -> None:
        """Releases the device; later calls raise ClosedSensorError."""
        if getattr(self, "_lock", None) is None:
            return  # __init__ failed before there was anything to close
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                _checked("sensorClose", _library.sensorClose(handle))

    def _call(self, name, *args):
        # Under the lock, so that close() cannot free the handle mid-call.
        with self._lock:
            if self._handle is None:
                raise ClosedSensorError("the sensor is closed")
            return getattr(_library, name)(self._handle, *args)

    def reopen(self) -> None:
        """Connects to the device again, after a reboot say; keeps the mode."""
        _checked("sensorReOpen", self._call("sensorReOpen"))

    def _poll(self, as_array: bool) -> Optional[Image]:
        # One frame: the image, or None when none is handed out.
        with self._lock:
            if self._handle is None:
                raise ClosedSensorError("the sensor is closed")
            result = _library.sensorCapture(self._handle, self._image, SENSOR_IMAGE_BYTES)
            if result == SENSOR_IMAGE_BYTES:
                return _array_of(self._image) if as_array else bytes(self._image)
        if result == 0:
            return None
        raise ResultError("sensorCapture", result)

    @property
    def capture_mode(self) -> int:
        """SENSOR_CAPTURE_DETECTED (0, the default: one image per finger
        placement) or SENSOR_CAPTURE_RAW (1: every frame); settable.
        Reopening keeps it."""
        return self.get_parameter(SENSOR_PARAM_CAPTURE_MODE)

    @capture_mode.setter
    def capture_mode(self, mode: int) -> None:
        mode = _int32(mode, "capture mode")
        if mode not in (SENSOR_CAPTURE_DETECTED, SENSOR_CAPTURE_RAW):
            raise ValueError(f"capture mode {mode} is neither SENSOR_CAPTURE_DETECTED (0) nor SENSOR_CAPTURE_RAW (1)")
        self.set_parameter(SENSOR_PARAM_CAPTURE_MODE, mode)

    # Without a timeout a capture may give None; with one it gives an image
    # or raises. as_array chooses bytes or an array.
    @overload
    def capture(self, timeout: None = None, as_array: Literal[False] = False) -> Optional[bytes]: ...

    @overload
    def capture(self, timeout: float, as_array: Literal[False] = False) -> bytes: ...

    @overload
    def capture(self, timeout: None = None, *, as_array: Literal[True]) -> Optional[numpy.ndarray]: ...

    @overload
    def capture(self, timeout: float, as_array: Literal[True]) -> numpy.ndarray: ...

    def capture(self, timeout: Optional[float] = None, as_array: bool = False) -> Optional[Image]:
        """One image of 92160 bytes: 256 x 360 pixels, 8-bit grey, row-major.

        Without a timeout, reads one frame and gives None when it is not
        handed out: in detected mode there is an image once per finger
        placement, raw mode (capture_mode) hands out every frame. With a
        timeout in seconds (an int or float; math.inf: no limit), polls until
        an image comes, at most one poll every 5 ms as the ravkacap tool
        does, and raises CaptureTimeout when none came in time: it never
        gives None. as_array=True gives a NumPy uint8 array of 360 rows x 256
        columns instead of bytes (NumPy must be installed).
        """
        _flag(as_array, "as_array")
        if timeout is not None:
            timeout = _seconds(timeout)
        if as_array:
            _numpy()  # fail before reading a frame
        if timeout is None:
            return self._poll(as_array)
        start = time.monotonic()
        deadline = start + timeout
        polls = 0
        while True:
            poll_start = time.monotonic()
            if polls > 0 and poll_start >= deadline:
                raise CaptureTimeout(timeout, polls)
            image = self._poll(as_array)
            polls += 1
            if image is not None:
                return image
            # A core that waits for its next frame is not slowed down; one that
            # answers at once does not keep a CPU busy.
            pause = poll_start + _MIN_POLL_PERIOD - time.monotonic()
            if pause > 0:
                time.sleep(min(pause, max(deadline - time.monotonic(), 0)))

    @overload
    def frames(self, count: Optional[int] = None, timeout: Optional[float] = None,
               as_array: Literal[False] = False) -> Iterator[bytes]: ...

    @overload
    def frames(self, count: Optional[int] = None, timeout: Optional[float] = None, *,
               as_array: Literal[True]) -> Iterator[numpy.ndarray]: ...

    def frames(self, count: Optional[int] = None, timeout: Optional[float] = None,
               as_array: bool = False) -> Iterator[Image]:
        """Yields images as they come: in detected mode one per placement.

        count images, or without end when None. timeout applies to each
        image, not to the whole run: it is the longest wait, in seconds, from
        one image to the next (from the call to the first), so a person may
        take as long as they need over many placements (None: no limit).
        When it passes, CaptureTimeout is raised from the iterator; the
        images before it were handed out. as_array as in capture().
        """
        if count is not None:
            if isinstance(count, bool):
                raise TypeError("count must be an int, not bool")
            count = operator.index(count)
            if count < 0:
                raise ValueError(f"count {count} is below 0")
        _flag(as_array, "as_array")
        wait = math.inf if timeout is None else _seconds(timeout)
        if as_array:
            _numpy()
        # Checked above, at the call; the frames come as they are asked for.
        return self._frames(count, wait, as_array)

    def _frames(self, count: Optional[int], wait: float, as_array: bool) -> Iterator[Image]:
        handed = 0
        while count is None or handed < count:
            yield self.capture(timeout=wait, as_array=as_array)
            handed += 1

    def get_parameter(self, code: int) -> int:
        """The value of an integer parameter (SENSOR_PARAM_...)."""
        code = _int32(code, "parameter code")
        value = self._call("sensorGetParameter", code)
        if code not in _ANSWERED_PARAMETERS:
            _checked("sensorGetParameter", value)
        return value

    def set_parameter(self, code: int, value: int) -> None:
        """Sets a parameter; only SENSOR_PARAM_CAPTURE_MODE can be set."""
        code = _int32(code, "parameter code")
        value = _int32(value, "parameter value")
        _checked("sensorSetParameter", self._call("sensorSetParameter", code, value))

    @property
    def serial_number(self) -> str:
        """The serial number text, as read when the sensor was opened."""
        with self._lock:
            if self._handle is None:
                raise ClosedSensorError("the sensor is closed")
            return _serial_of(self._handle)

    def status(self) -> bool:
        """True when the device says it is ready, False when it is not."""
        result = self._call("sensorStatus")
        if result == SENSOR_ERR_NOT_READY:
            return False
        _checked("sensorStatus", result)
        return True

    def check(self, challenge: int) -> int:
        """The handshake answer to a 32-bit challenge (signed or unsigned).

        Returned as the signed int of the C interface; every value is an
        answer, also one that looks like an error code. answer & 0xFFFFFFFF
        gives the unsigned form.
        """
        return self._call("sensorCheck", _int32(challenge, "challenge", unsigned_too=True))

    def reboot(self) -> None:
        """Reboots the device; reopen() afterwards to use the sensor again."""
        _checked("sensorReboot", self._call("sensorReboot"), from_core=True)

    def upgrade(self, data: bytes) -> None:
        """Sends a firmware image (bytes in the core's format) to the device."""
        data = memoryview(data).tobytes()
        if len(data) > _INT32_MAX:
            raise OverflowError("the firmware image is larger than 2 GiB")
        buffer = (ctypes.c_ubyte * len(data)).from_buffer_copy(data)
        _checked("sensorUpgrade", self._call("sensorUpgrade", buffer, len(data)), from_core=True)

    def watchdog_enable(self, enable: bool) -> None:
        """Not supported by the library: always raises SENSOR_ERR_UNSUPPORTED."""
        _flag(enable, "enable")
        _checked("sensorWDTEnable", self._call("sensorWDTEnable", 1 if enable else 0))

    def watchdog_reset(self) -> None:
        """Nothing to reset; succeeds."""
        _checked("sensorWDTReset", self._call("sensorWDTReset"))


__all__ = [
    "RavkacapError", "ResultError", "ClosedSensorError", "SensorNotFoundError", "CaptureTimeout",
    "LibraryNotFoundError",
    "DeviceEntry", "Sensor", "Image", "load", "version", "devices", "reboot_entry", "set_log_level", "to_array",
] + [name for name in dir() if name.startswith("SENSOR_")]
