"""The Python binding against the simulated sensor core.

Loads the library named by RAVKACAP_LIBRARY (CTest points it at the build's)
and drives the simulator in the same process: MVSIM_ variables are set and
mvsimReset makes the simulator read them again, so each test starts from its
own configuration. RAVKACAP_HANDSHAKE holds the build's handshake settings,
RAVKACAP_TOOL the built tool, when CTest passes them.
"""

import ctypes
import os
import re
import struct
import subprocess
import unittest
import zlib

import ravkacap

core = None  # the libmvsensorcore.so that libravkacap.so loaded


class FrameTruth(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("index", "finger", "placement", "phase", "press", "partial")]


MVSIM_PRESS_LIGHT = 2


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

    def test_check_answers_as_the_build_is_set(self):
        settings = os.environ.get("RAVKACAP_HANDSHAKE", "0x2F6B3A1D,0x5C,0x13,0xA7,0xE9").split(",")
        multiplier = int(settings[0], 0)
        mask = int.from_bytes(bytes(int(byte, 0) for byte in settings[1:]), "big")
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

    def test_a_failed_frame_raises_and_the_next_one_comes(self):
        sensor = self.open_first()
        sensor.set_parameter(ravkacap.SENSOR_PARAM_CAPTURE_MODE, ravkacap.SENSOR_CAPTURE_RAW)
        core.mvsimFailImages(1, 5)
        self.assertResultError(-10, "SENSOR_ERR_DEVICE", sensor.capture)
        self.assertIsNotNone(sensor.capture())


if __name__ == "__main__":
    unittest.main()
