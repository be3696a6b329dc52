"""The Python binding against the simulated sensor core.

Loads the library named by RAVKACAP_LIBRARY (CTest points it at the build's)
and drives the simulator in the same process: MVSIM_ variables are set and
mvsimReset makes the simulator read them again, so each test starts from its
own configuration. RAVKACAP_HANDSHAKE holds the build's handshake settings,
RAVKACAP_TOOL the built tool, when CTest passes them.
"""

import ctypes
import importlib.util
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import typing
import unittest
import zlib

import ravkacap

core = None  # the libmvsensorcore.so that libravkacap.so loaded


class FrameTruth(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("index", "finger", "placement", "phase", "press", "partial")]


MVSIM_PRESS_LIGHT = 2

HAVE_NUMPY = importlib.util.find_spec("numpy") is not None
SOURCE_TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def setUpModule():
    global core
    ravkacap.load()
    # Already loaded as libravkacap.so's dependency, so this is the same copy.
    core = ctypes.CDLL("libmvsensorcore.so")
    core.mvsimSetSerialNumber.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    core.mvsimLastFrameTruth.argtypes = [ctypes.c_int, ctypes.POINTER(FrameTruth)]


def simulate(**variables):
    """Resets the simulator to exactly these MVSIM_ variables."""
    for name in [name for name in os.environ if name.startswith("MVSIM_")]:
        del os.environ[name]
    for name, value in variables.items():
        os.environ["MVSIM_" + name] = str(value)
    core.mvsimReset()


def firmware(payload, version):
    return b"RVFW" + struct.pack("<III", version, len(payload), zlib.crc32(payload)) + payload


class SimulatorTest(unittest.TestCase):
    def setUp(self):
        simulate()
        self.addCleanup(simulate)

    def open_first(self):
        sensor = ravkacap.Sensor(ravkacap.devices()[0])
        self.addCleanup(sensor.close)
        return sensor

    def assertResultError(self, code, name, call, *args):
        with self.assertRaises(ravkacap.ResultError) as caught:
            call(*args)
        self.assertEqual((caught.exception.code, caught.exception.name), (code, name))


class EnumerationTest(SimulatorTest):
    def test_devices_lists_the_family_with_product_codes(self):
        cases = [
            ({}, [0x0301]),
            ({"DEVICES": 0}, []),
            ({"DEVICES": 4, "PRODUCT_CODES": "0x0301,0x0410,0x03FF,0x02FF"}, [0x0301, 0x03FF]),
        ]
        for variables, codes in cases:
            with self.subTest(variables=variables):
                simulate(**variables)
                entries = ravkacap.devices()
                self.assertEqual([entry.product_code for entry in entries], codes)
                self.assertTrue(all(ctypes.sizeof(entry) == 84 for entry in entries))

    def test_product_code_is_little_endian_in_bytes_2_and_3(self):
        entry = ravkacap.DeviceEntry.from_buffer_copy(bytes([0xAA, 0xBB, 0x34, 0x12]) + bytes(80))
        self.assertEqual(entry.product_code, 0x1234)

    def test_version(self):
        self.assertEqual(ravkacap.version(), "2.0.0.1")

    def test_constants_are_the_headers(self):
        # Every SENSOR_ define of ravkacap.h, evaluated with the ones before it.
        defined = {}
        with open(os.path.join(SOURCE_TREE, "include", "ravkacap.h"), encoding="utf-8") as header:
            for line in header:
                match = re.match(r"#define (SENSOR_\w+) ([\w\s()*+-]+?)\s*(/[*/].*)?$", line)
                if match:
                    defined[match.group(1)] = eval(match.group(2), {"__builtins__": {}}, dict(defined))
        self.assertGreater(len(defined), 20)
        binding = {name: getattr(ravkacap, name) for name in dir(ravkacap) if name.startswith("SENSOR_")}
        self.assertEqual(binding, defined)
        errors = {name: value for name, value in defined.items() if name.startswith("SENSOR_ERR_")}
        for name, value in errors.items():
            self.assertEqual(ravkacap.ResultError("f", value).name, name)


class OpeningTest(SimulatorTest):
    def setUp(self):
        super().setUp()
        simulate(DEVICES=3)
        for device, serial in enumerate((b"RVK-A", b"RVK-B", b"RVK-C")):
            core.mvsimSetSerialNumber(device, serial, len(serial))

    def test_a_sensor_by_index_serial_or_entry(self):
        cases = [(0, "RVK-A"), (2, "RVK-C"), ("RVK-B", "RVK-B"), (ravkacap.devices()[1], "RVK-B")]
        for device, serial in cases:
            with self.subTest(device=device), ravkacap.Sensor(device) as sensor:
                self.assertEqual(sensor.serial_number, serial)
                self.assertEqual(core.mvsimOpenHandleCount(), 1, "the sensors looked at are closed again")
        self.assertEqual(core.mvsimOpenHandleCount(), 0)

    def test_no_such_sensor_says_what_there_is(self):
        cases = [(3, "no sensor 3: 3 attached"),
                 ("RVK-X", "no sensor has the serial number 'RVK-X'; attached: RVK-A, RVK-B, RVK-C")]
        for device, message in cases:
            with self.subTest(device=device):
                with self.assertRaises(ravkacap.SensorNotFoundError) as caught:
                    ravkacap.Sensor(device)
                self.assertIsInstance(caught.exception, LookupError)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(core.mvsimOpenHandleCount(), 0)

    def test_the_module_lists_what_sensor_takes(self):
        environment = dict(os.environ, MVSIM_DEVICES="2", MVSIM_PRODUCT_CODES="0x0301,0x0310")
        run = subprocess.run([sys.executable, "-m", "ravkacap"], capture_output=True, text=True, env=environment)
        self.assertEqual((run.returncode, run.stderr), (0, ""))
        self.assertEqual(run.stdout.splitlines()[1:], ["0: product code 0x0301, serial MVS0301-000001",
                                                       "1: product code 0x0310, serial MVS0310-000002"])

    def test_refused_devices(self):
        cases = [(-1, ValueError), ("", ValueError), (True, TypeError), (1.0, TypeError), (None, TypeError),
                 (b"RVK-A", TypeError)]
        for device, error in cases:
            with self.subTest(device=device), self.assertRaises(error):
                ravkacap.Sensor(device)
        self.assertEqual(core.mvsimOpenHandleCount(), 0)


class LifecycleTest(SimulatorTest):
    def test_context_manager_closes_the_device(self):
        with ravkacap.Sensor(ravkacap.devices()[0]) as sensor:
            self.assertFalse(sensor.closed)
            self.assertEqual(core.mvsimOpenHandleCount(), 1)
        self.assertTrue(sensor.closed)
        self.assertEqual(core.mvsimOpenHandleCount(), 0)
        sensor.close()  # a second close does nothing

    def test_closed_sensor_refuses_every_call(self):
        sensor = ravkacap.Sensor(ravkacap.devices()[0])
        sensor.close()
        calls = {
            "reopen": sensor.reopen,
            "capture": sensor.capture,
            "get_parameter": lambda: sensor.get_parameter(ravkacap.SENSOR_PARAM_WIDTH),
            "set_parameter": lambda: sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, 1),
            "serial_number": lambda: sensor.serial_number,
            "status": sensor.status,
            "check": lambda: sensor.check(0),
            "reboot": sensor.reboot,
            "upgrade": lambda: sensor.upgrade(firmware(b"x", 2)),
            "watchdog_enable": lambda: sensor.watchdog_enable(False),
            "watchdog_reset": sensor.watchdog_reset,
        }
        for name, call in calls.items():
            with self.subTest(name), self.assertRaises(ravkacap.ClosedSensorError):
                call()
        self.assertEqual(core.mvsimRebootCount(0), 0)

    def test_failed_open_and_reopen(self):
        entry = ravkacap.devices()[0]
        core.mvsimFailOpens(1)
        with self.assertRaises(ravkacap.RavkacapError) as caught:
            ravkacap.Sensor(entry)
        self.assertNotIsInstance(caught.exception, ravkacap.ResultError)
        sensor = self.open_first()
        core.mvsimFailOpens(1)
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.reopen)
        self.assertTrue(sensor.status(), "the old connection stays")

    def test_reboot_until_reopen(self):
        sensor = self.open_first()
        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
        sensor.reboot()
        self.assertEqual(core.mvsimRebootCount(0), 1)
        self.assertFalse(sensor.status())
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture)
        sensor.reopen()
        self.assertTrue(sensor.status())
        self.assertEqual(len(sensor.capture()), ravkacap.SENSOR_IMAGE_BYTES, "still raw after reopen")

    def test_reboot_entry_passes_the_core_result(self):
        entry = ravkacap.devices()[0]
        ravkacap.reboot_entry(entry)
        self.assertEqual(core.mvsimRebootCount(0), 1)
        core.mvsimRemoveDevice(0)
        with self.assertRaises(ravkacap.ResultError) as caught:
            ravkacap.reboot_entry(entry)
        self.assertLess(caught.exception.code, 0)
        self.assertIsNone(caught.exception.name, "a core's result is not given a library name")

    def test_upgrade_watchdog_and_log_level(self):
        sensor = self.open_first()
        sensor.upgrade(firmware(b"payload", 7))
        self.assertEqual(core.mvsimFirmwareVersion(0), 7)
        self.assertResultError(-2, None, sensor.upgrade, b"not firmware")
        self.assertEqual(core.mvsimFirmwareVersion(0), 7)
        self.assertResultError(-3, "SENSOR_ERR_UNSUPPORTED", sensor.watchdog_enable, True)
        sensor.watchdog_reset()
        ravkacap.set_log_level(4)
        self.assertEqual(core.mvsimLogLevel(), 4)


class ParameterTest(SimulatorTest):
    def test_values(self):
        sensor = self.open_first()
        expected = {
            ravkacap.SENSOR_PARAM_WIDTH: 256,
            ravkacap.SENSOR_PARAM_HEIGHT: 360,
            ravkacap.SENSOR_PARAM_RESOLUTION: 500,
            ravkacap.SENSOR_PARAM_CAPTURE_MODE: ravkacap.SENSOR_CAPTURE_DETECTED,
            ravkacap.SENSOR_PARAM_IMAGE_BYTES: 92160,
            ravkacap.SENSOR_PARAM_CORE_OPTION0: 1,
        }
        self.assertEqual({code: sensor.get_parameter(code) for code in expected}, expected)

    def test_capture_mode_is_stored_unchanged_even_negative(self):
        sensor = self.open_first()
        for mode in (ravkacap.SENSOR_CAPTURE_RAW, -3, 7, ravkacap.SENSOR_CAPTURE_DETECTED):
            with self.subTest(mode=mode):
                sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, mode)
                self.assertEqual(sensor.get_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE), mode)

    def test_refused_codes_raise_with_the_result(self):
        sensor = self.open_first()
        cases = [
            (sensor.set_parameter, (ravkacap.SENSOR_PARAM_WIDTH, 256), -3, "SENSOR_ERR_UNSUPPORTED"),
            (sensor.set_parameter, (ravkacap.SENSOR_PARAM_RESOLUTION, 500), -5, "SENSOR_ERR_REJECTED"),
            (sensor.set_parameter, (999, 0), -3, "SENSOR_ERR_UNSUPPORTED"),
            (sensor.get_parameter, (999,), -3, "SENSOR_ERR_UNSUPPORTED"),
            (sensor.get_parameter, (ravkacap.SENSOR_PARAM_SERIAL_NUMBER,), -3, "SENSOR_ERR_UNSUPPORTED"),
        ]
        for call, args, code, name in cases:
            with self.subTest(call=call.__name__, args=args):
                self.assertResultError(code, name, call, *args)
        with self.assertRaises(OverflowError):
            sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, 1 << 32)

    def test_serial_number(self):
        cases = [(b"RVK-0042", "RVK-0042"), (b"A" * 64, "A" * 63), (b"", "")]
        for text, expected in cases:
            with self.subTest(text=text):
                core.mvsimSetSerialNumber(0, text, len(text))
                with ravkacap.Sensor(ravkacap.devices()[0]) as sensor:
                    self.assertEqual(sensor.serial_number, expected)


class StatusAndHandshakeTest(SimulatorTest):
    def test_status(self):
        for ready in (1, 0):
            with self.subTest(ready=ready):
                simulate(READY=ready)
                with ravkacap.Sensor(ravkacap.devices()[0]) as sensor:
                    self.assertIs(sensor.status(), bool(ready))

    def test_a_sensor_that_is_not_ready_gives_no_image(self):
        simulate(READY=0)
        sensor = self.open_first()
        self.assertFalse(sensor.status())
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture)
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture, 30)

    def test_check_answers_as_the_build_is_set(self):
        settings = os.environ.get("RAVKACAP_HANDSHAKE", "0x2F6B3A1D,0x5C13A7E9").split(",")
        multiplier, mask = (int(value, 0) for value in settings)
        sensor = self.open_first()
        for challenge in (0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, -1, 123456789):
            with self.subTest(challenge=challenge):
                answer = (~(challenge * multiplier) & 0xFFFFFFFF) ^ mask
                self.assertEqual(sensor.check(challenge) & 0xFFFFFFFF, answer)
                self.assertEqual(sensor.check(challenge) < 0, answer >= 0x80000000, "the C int, signed")
        with self.assertRaises(OverflowError):
            sensor.check(1 << 32)

    @unittest.skipUnless(os.environ.get("RAVKACAP_TOOL"), "RAVKACAP_TOOL names no tool")
    def test_check_answers_as_the_tool_does(self):
        output = subprocess.run([os.environ["RAVKACAP_TOOL"], "check", "0"], check=True, capture_output=True,
                                text=True).stdout
        self.assertEqual(self.open_first().check(0), int(re.search(r"\((-?\d+)\)", output).group(1)))


class CaptureTest(SimulatorTest):
    def test_detected_mode_gives_one_image_per_placement(self):
        simulate(PLACEMENTS=3, PHASES="4,3,6,3")
        sensor = self.open_first()
        images = {}  # placement: images handed out
        clean = {}  # placement: full contact and no light press
        for _ in range(3 * 16 + 8):
            image = sensor.capture()
            truth = FrameTruth()
            self.assertEqual(core.mvsimLastFrameTruth(0, ctypes.byref(truth)), 0)
            if truth.placement >= 0:
                clean[truth.placement] = truth.partial == 0 and truth.press != MVSIM_PRESS_LIGHT
            if image is not None:
                self.assertEqual(len(image), ravkacap.SENSOR_IMAGE_BYTES)
                self.assertGreaterEqual(truth.placement, 0, "an image of the empty sensor")
                images[truth.placement] = images.get(truth.placement, 0) + 1
        self.assertEqual(len(clean), 3)
        self.assertTrue(clean[0])
        self.assertEqual(images, {placement: 1 for placement, is_clean in clean.items() if is_clean})

    def test_raw_capture_gives_every_frame(self):
        cases = [("type 2 set to raw", 2, ravkacap.SENSOR_CAPTURE_RAW), ("type 1 in mode 0", 1, None)]
        for label, sensor_type, mode in cases:
            with self.subTest(label):
                simulate(TYPE=sensor_type, PLACEMENTS=1)
                with ravkacap.Sensor(ravkacap.devices()[0]) as sensor:
                    if mode is not None:
                        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, mode)
                    frames = [sensor.capture() for _ in range(25)]
                self.assertTrue(all(frame is not None and len(frame) == 92160 for frame in frames))
                self.assertGreater(len(set(frames)), 1)

    def test_raw_at_open_and_the_mode_property(self):
        simulate(PLACEMENTS=1)
        with ravkacap.Sensor(0, raw=True) as sensor:
            self.assertEqual(sensor.capture_mode, ravkacap.SENSOR_CAPTURE_RAW)
            self.assertTrue(all(sensor.capture() is not None for _ in range(10)), "every frame")
            sensor.capture_mode = ravkacap.SENSOR_CAPTURE_DETECTED
            self.assertEqual(sensor.get_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE), 0)
            self.assertIsNone(sensor.capture(), "the detector waits for the empty sensor")
            for mode, error in ((7, ValueError), (-1, ValueError), ("1", TypeError), (True, TypeError)):
                with self.subTest(mode=mode), self.assertRaises(error):
                    sensor.capture_mode = mode
            self.assertEqual(sensor.capture_mode, ravkacap.SENSOR_CAPTURE_DETECTED)

    def test_a_failed_frame_raises_and_the_next_one_comes(self):
        sensor = self.open_first()
        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
        core.mvsimFailImages(1, 5)
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture)
        self.assertIsNotNone(sensor.capture())


class BlockingCaptureTest(SimulatorTest):
    def truth(self):
        truth = FrameTruth()
        self.assertEqual(core.mvsimLastFrameTruth(0, ctypes.byref(truth)), 0)
        return truth

    def test_capture_with_a_timeout_waits_for_a_finger(self):
        simulate(PHASES="6,3,8,3")
        sensor = self.open_first()
        image = sensor.capture(timeout=30)
        self.assertEqual(len(image), ravkacap.SENSOR_IMAGE_BYTES)
        self.assertEqual(self.truth().placement, 0, "the first placement's image, after the empty frames")
        self.assertGreaterEqual(self.truth().index, 6)

    def test_frames_gives_one_image_per_placement(self):
        simulate(PHASES="4,3,6,3")
        sensor = self.open_first()
        placements = []
        for image in sensor.frames(count=4, timeout=30):
            self.assertEqual(len(image), ravkacap.SENSOR_IMAGE_BYTES)
            placements.append(self.truth().placement)
        self.assertEqual(len(placements), 4)
        self.assertEqual(placements, sorted(set(placements)), "never two images of one placement")
        self.assertEqual(list(sensor.frames(count=0)), [])

    def test_raw_mode_needs_one_poll(self):
        sensor = self.open_first()
        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
        self.assertIsNotNone(sensor.capture())
        before = self.truth().index
        self.assertEqual(len(sensor.capture(timeout=30)), ravkacap.SENSOR_IMAGE_BYTES)
        self.assertEqual(self.truth().index, before + 1)

    def test_timeout_raises_after_paced_polls(self):
        # The test pattern never looks like a finger, and it is read at once:
        # only the poll period keeps the loop from spinning.
        simulate(PATTERN=1)
        sensor = self.open_first()
        for call in (lambda: sensor.capture(timeout=0.2), lambda: next(sensor.frames(timeout=0.2))):
            with self.subTest(call=call):
                start = time.monotonic()
                with self.assertRaises(ravkacap.CaptureTimeout) as caught:
                    call()
                waited = time.monotonic() - start
                self.assertIsInstance(caught.exception, TimeoutError)
                self.assertGreaterEqual(waited, 0.2)
                self.assertEqual(caught.exception.timeout, 0.2)
                self.assertIn("0.2 s", str(caught.exception))
                # At most one poll per 5 ms, and more than one.
                self.assertGreater(caught.exception.polls, 1)
                self.assertLessEqual(caught.exception.polls, math.ceil(waited / 0.005) + 1)

    def test_a_zero_timeout_polls_once(self):
        simulate(PATTERN=1)
        with self.assertRaises(ravkacap.CaptureTimeout) as caught:
            self.open_first().capture(timeout=0)
        self.assertEqual(caught.exception.polls, 1)

    def test_failures_are_not_waited_out(self):
        sensor = self.open_first()
        core.mvsimFailImages(1, 5)
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture, 30)
        sensor.close()
        with self.assertRaises(ravkacap.ClosedSensorError):
            sensor.capture(timeout=30)

    def test_bad_arguments(self):
        simulate(PATTERN=1)
        sensor = self.open_first()
        cases = [
            ("capture(timeout=-1)", ValueError),
            ("capture(timeout=float('nan'))", ValueError),
            ("capture(timeout='soon')", TypeError),
            ("capture(timeout='1')", TypeError),
            ("capture(timeout=True)", TypeError),
            ("capture(as_array=1)", TypeError),
            ("frames(count=-1)", ValueError),
            ("frames(count=1.5)", TypeError),
            ("frames(count=True)", TypeError),
            ("frames(timeout=-0.5)", ValueError),
            ("frames(timeout='1')", TypeError),
            ("set_parameter('5', 1)", TypeError),
            ("set_parameter(5, True)", TypeError),
            ("watchdog_enable('no')", TypeError),
        ]
        core.mvsimClearCalls()
        for call, error in cases:
            with self.subTest(call), self.assertRaises(error):
                eval("sensor." + call, {"sensor": sensor})
        self.assertEqual(core.mvsimCallCount(), 0, "refused before the sensor is asked anything")

    @unittest.skipUnless(hasattr(typing, "get_overloads"), "typing.get_overloads needs Python 3.11")
    def test_type_hints_say_when_a_capture_can_give_none(self):
        # (timeout, as_array): the result; with a timeout, never None.
        hints = {(function.__annotations__["timeout"], function.__annotations__["as_array"]):
                 function.__annotations__["return"] for function in typing.get_overloads(ravkacap.Sensor.capture)}
        self.assertEqual(hints, {
            ("None", "Literal[False]"): "Optional[bytes]",
            ("float", "Literal[False]"): "bytes",
            ("None", "Literal[True]"): "Optional[numpy.ndarray]",
            ("float", "Literal[True]"): "numpy.ndarray",
        })


class ArrayTest(SimulatorTest):
    @unittest.skipUnless(HAVE_NUMPY, "NumPy is not installed (apt-get install python3-numpy)")
    def test_arrays_hold_the_image_rows(self):
        import numpy
        data = bytes((x * 7 + y * 3) & 0xFF for y in range(360) for x in range(256))
        array = ravkacap.to_array(data)
        self.assertEqual((array.shape, array.dtype), ((360, 256), numpy.uint8))
        self.assertEqual((int(array[0, 1]), int(array[1, 0]), int(array[359, 255])),
                         (data[1], data[256], data[-1]), "row-major: array[y, x] is byte y * 256 + x")
        array[0, 0] = 99
        self.assertEqual(ravkacap.to_array(bytearray(data))[0, 0], data[0], "a copy, writable")
        with self.assertRaises(ValueError):
            ravkacap.to_array(data[:-1])

    @unittest.skipUnless(HAVE_NUMPY, "NumPy is not installed (apt-get install python3-numpy)")
    def test_capture_and_frames_as_arrays(self):
        import numpy
        simulate(PATTERN=1)  # the same frame every time
        sensor = self.open_first()
        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
        expected = ravkacap.to_array(sensor.capture())
        arrays = [sensor.capture(as_array=True), sensor.capture(timeout=5, as_array=True)]
        arrays += list(sensor.frames(count=2, timeout=5, as_array=True))
        for array in arrays:
            self.assertEqual((array.shape, array.dtype), ((360, 256), numpy.uint8))
            self.assertTrue(numpy.array_equal(array, expected))
        self.assertFalse(numpy.shares_memory(arrays[0], arrays[1]), "each image its own array")
        self.assertGreater(len(numpy.unique(expected)), 1)

    def test_arrays_without_numpy_name_what_to_install(self):
        saved = sys.modules.get("numpy")
        sys.modules["numpy"] = None  # import numpy now fails
        try:
            sensor = self.open_first()
            sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
            for call in (lambda: ravkacap.to_array(bytes(92160)), lambda: sensor.capture(as_array=True),
                         lambda: sensor.frames(as_array=True)):
                with self.subTest(call=call), self.assertRaisesRegex(ImportError, "NumPy.*python3-numpy"):
                    call()
            self.assertIsNotNone(sensor.capture(), "bytes need no NumPy")
        finally:
            if saved is None:
                del sys.modules["numpy"]
            else:
                sys.modules["numpy"] = saved


def package_folder():
    return os.path.dirname(os.path.dirname(os.path.abspath(ravkacap.__file__)))


class LoadFailureTest(unittest.TestCase):
    """A library that cannot be loaded is one line naming the places tried."""

    def run_python(self, code, library):
        environment = dict(os.environ, PYTHONPATH=package_folder(), RAVKACAP_LIBRARY=library)
        return subprocess.run([sys.executable, *code], capture_output=True, text=True, env=environment)

    def test_one_line_naming_the_place(self):
        not_a_library = os.path.abspath(__file__)
        cases = [("/no/such/folder/libravkacap.so.2", "no such file"),
                 (not_a_library, "invalid ELF header|file too short")]
        for library, reason in cases:
            with self.subTest(library=library):
                run = self.run_python(["-m", "ravkacap"], library)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertRegex(lines[0], "^ravkacap: cannot load libravkacap: tried " + re.escape(library) +
                                 " from RAVKACAP_LIBRARY \\((" + reason + ")")
                # In a program of one's own: the error, with no chained OSError.
                run = self.run_python(["-c", "import ravkacap; ravkacap.devices()"], library)
                self.assertNotIn("During handling", run.stderr)
                self.assertRegex(run.stderr.splitlines()[-1], "^ravkacap.LibraryNotFoundError: .*" + re.escape(library))

    def test_the_error_is_an_os_error_with_its_places(self):
        error = ravkacap.LibraryNotFoundError([("/a/libravkacap.so.2", "no such file"), ("libravkacap.so.2", "x")])
        self.assertIsInstance(error, OSError)
        self.assertIsInstance(error, ravkacap.RavkacapError)
        self.assertEqual(str(error), "cannot load libravkacap: tried /a/libravkacap.so.2 (no such file); "
                                     "libravkacap.so.2 (x)")


class PipInstallTest(unittest.TestCase):
    @unittest.skipUnless(importlib.util.find_spec("pip"), "pip is not installed (apt-get install python3-pip)")
    def test_pip_installs_the_package_offline(self):
        with tempfile.TemporaryDirectory() as work:
            # A copy, so that the build leaves nothing in the source tree.
            source = shutil.copytree(package_folder(), os.path.join(work, "source"),
                                     ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
            target = os.path.join(work, "site")
            # With pip's build isolation and no index: the build needs nothing
            # that is not at hand.
            subprocess.run([sys.executable, "-m", "pip", "install", "-q", "--no-index", "--target", target, source],
                           check=True, capture_output=True)
            self.assertTrue(os.path.exists(os.path.join(target, "ravkacap", "py.typed")))
            with open(os.path.join(SOURCE_TREE, "CMakeLists.txt"), encoding="utf-8") as cmake:
                version = re.search(r"project\(ravkacap VERSION ([\d.]+)", cmake.read()).group(1)
            self.assertTrue(os.path.isdir(os.path.join(target, f"ravkacap-{version}.dist-info")),
                            "the package has the library's version")
            environment = dict(os.environ, PYTHONPATH=target)
            run = subprocess.run([sys.executable, "-c", "import ravkacap; print(ravkacap.__file__, ravkacap.version())"],
                                 capture_output=True, text=True, env=environment, check=True, cwd=work)
            self.assertTrue(run.stdout.startswith(os.path.join(target, "ravkacap")), run.stdout)
            self.assertTrue(run.stdout.strip().endswith(" 2.0.0.1"))


if __name__ == "__main__":
    unittest.main()
