"""ravkacap fprint-bridge against libfprint's own virtual_image device.

Opens the device through GObject introspection, as fprintd would, and feeds
it from the bridge running on the simulator: each bridge has a pool of one
finger (MVSIM_FINGERS=1), so the seed picks the finger. RAVKACAP_TOOL names
the tool. Exits 77 where python3-gi or libfprint's typelib is missing.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ENROLLED_SEED = 1
OTHER_SEED = 2
# Fast enough for a short test, slow enough that libfprint keeps up on a
# busy machine: a placement every 20 frames, 0.67 s.
FRAMES_PER_SECOND = 30
OPERATION_SECONDS = 30


def load_fprint():
    """FPrint and GLib, or the reason they cannot be had."""
    try:
        import gi
    except ImportError:
        return None, "python3-gi is not installed (scripts/setup installs it)"
    try:
        gi.require_version("FPrint", "2.0")
        from gi.repository import FPrint, Gio, GLib
    except (ImportError, ValueError) as error:
        return None, f"libfprint's typelib is missing ({error}; scripts/setup installs gir1.2-fprint-2.0)"
    return (FPrint, Gio, GLib), None


class Bridge:
    """One fprint-bridge process on a simulated finger, and its events."""

    def __init__(self, socket_path, seed, simulator=None):
        environment = dict(os.environ)
        environment.update(MVSIM_FINGERS="1", MVSIM_SEED=str(seed), MVSIM_FPS=str(FRAMES_PER_SECOND))
        environment.update(simulator or {})
        self.events = []
        self.changed = threading.Condition()
        self.process = subprocess.Popen([os.environ["RAVKACAP_TOOL"], "fprint-bridge", "--socket", socket_path,
                                         "--json"], env=environment, stdout=subprocess.PIPE, text=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.events.append(json.loads(line))
                self.changed.notify_all()

    def count(self, **fields):
        with self.changed:
            return sum(all(event.get(k) == v for k, v in fields.items()) for event in self.events)

    def wait_for(self, seconds, **fields):
        """Waits for an event with these fields; true when one came."""
        deadline = time.monotonic() + seconds
        with self.changed:
            while not any(all(event.get(k) == v for k, v in fields.items()) for event in self.events):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
        return True

    def stop(self):
        """Stops it as a service manager would; its exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader.join(5)
        self.process.stdout.close()
        return status


class FprintBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="fprint-bridge-")
        cls.socket_path = os.path.join(cls.folder.name, "fp.sock")
        # libfprint takes the socket's path from its environment when the
        # context starts.
        os.environ["FP_VIRTUAL_IMAGE"] = cls.socket_path
        cls.context = FPrint.Context()
        devices = [device for device in cls.context.get_devices() if device.get_driver() == "virtual_image"]
        if not devices:
            raise unittest.SkipTest("libfprint offers no virtual_image device")
        cls.device = devices[0]
        cls.main = GLib.MainContext.default()
        # Wakes the loop now and then, so that a deadline is noticed.
        GLib.timeout_add(100, lambda: True)
        cls.device.open_sync()
        bridge = Bridge(cls.socket_path, ENROLLED_SEED)
        try:
            cls.enrolled, cls.stages = cls.enrol()
        finally:
            bridge.stop()

    @classmethod
    def tearDownClass(cls):
        if cls.device.is_open():
            cls.device.close_sync()
        cls.folder.cleanup()

    @classmethod
    def run_until(cls, done, seconds=OPERATION_SECONDS):
        deadline = time.monotonic() + seconds
        while not done():
            if time.monotonic() > deadline:
                return False
            cls.main.iteration(True)
        return True

    @classmethod
    def enrol(cls):
        state = {"stages": 0}

        def progress(device, stage, print_, *rest):
            if not any(isinstance(item, GLib.Error) for item in rest):
                state["stages"] += 1

        def done(device, result, _data):
            try:
                state["print"] = device.enroll_finish(result)
            except GLib.Error as error:
                state["error"] = error.message

        cancellable = Gio.Cancellable()
        cls.device.enroll(FPrint.Print.new(cls.device), cancellable, progress, (), done, None)
        if not cls.run_until(lambda: "print" in state or "error" in state):
            cancellable.cancel()
            cls.run_until(lambda: "print" in state or "error" in state, 5)
            raise AssertionError(f"the enrolment did not finish in {OPERATION_SECONDS} s: {state}")
        if "error" in state:
            raise AssertionError(f"the enrolment failed: {state['error']}")
        return state["print"], state["stages"]

    def start_verification(self):
        """A verification against the enrolled print; its state fills in."""
        state = {}

        def done(device, result, _data):
            try:
                state["match"] = device.verify_finish(result)[0]
            except GLib.Error as error:
                state["error"] = error

        cancellable = Gio.Cancellable()
        self.device.verify(self.enrolled, cancellable, None, (), done, None)

        def cancel():
            if not state:
                cancellable.cancel()
                self.run_until(lambda: state, 5)

        self.addCleanup(cancel)
        return state

    def verify(self, state=None):
        """Whether the next image libfprint takes matches the enrolled print.

        A retry (an image libfprint found unusable) is tried again."""
        for _ in range(3):
            state = state if state is not None else self.start_verification()
            if not self.run_until(lambda: state):
                self.fail(f"the verification did not finish in {OPERATION_SECONDS} s")
            if "match" in state:
                return state["match"]
            if state["error"].domain != GLib.quark_to_string(FPrint.device_retry_quark()):
                self.fail(f"the verification failed: {state['error'].message}")
            state = None
        self.fail("three verifications in a row asked to try again")

    def bridge(self, seed, simulator=None):
        bridge = Bridge(self.socket_path, seed, simulator)
        self.addCleanup(bridge.stop)
        return bridge

    def test_enrols_one_finger_from_the_images_the_bridge_sends(self):
        self.assertIsNotNone(self.enrolled)
        self.assertEqual(self.stages, self.device.get_nr_enroll_stages())

    def test_verifies_the_enrolled_finger_and_refuses_another(self):
        for seed, match in ((ENROLLED_SEED, True), (OTHER_SEED, False)):
            with self.subTest(seed=seed):
                bridge = self.bridge(seed)
                self.assertEqual([self.verify() for _ in range(2)], [match, match])
                self.assertEqual(bridge.stop(), 0)

    def test_an_image_left_unread_is_not_taken_by_the_next_verification(self):
        # One placement of the other finger, a second after the bridge
        # starts: libfprint takes the connection while its loop runs, then
        # the image comes while the loop does not (a client between
        # operations), and waits in the socket until the bridge withdraws it.
        other = self.bridge(OTHER_SEED, {"MVSIM_PLACEMENTS": "1", "MVSIM_PHASES": "30,3,8,3"})
        self.assertTrue(other.wait_for(5, event="connected"))
        self.run_until(lambda: False, 0.5)
        self.assertEqual(other.count(event="image"), 0, "the placement came too early for the test")
        self.assertTrue(other.wait_for(5, event="image", outcome="sent"))
        self.assertTrue(other.wait_for(5, event="withdrawn", connected=True))
        # With the stale image gone the verification waits for a finger.
        state = self.start_verification()
        self.run_until(lambda: state, 2)
        self.assertEqual(state, {}, "the verification took the other finger's stale image")
        self.bridge(ENROLLED_SEED)
        self.assertTrue(self.verify(state))

    def test_follows_the_device_closed_and_opened_again(self):
        bridge = self.bridge(ENROLLED_SEED)
        self.assertTrue(self.verify())
        self.device.close_sync()
        self.assertTrue(bridge.wait_for(5, event="disconnected"))
        self.device.open_sync()
        self.assertTrue(self.verify())
        self.assertIsNone(bridge.process.poll())
        self.assertGreaterEqual(bridge.count(event="connected"), 2)
        self.assertEqual(bridge.stop(), 0)


if __name__ == "__main__":
    fprint, reason = load_fprint()
    if fprint is None:
        print(f"skipped: {reason}")
        sys.exit(77)
    if not os.environ.get("RAVKACAP_TOOL"):
        print("skipped: RAVKACAP_TOOL names no tool")
        sys.exit(77)
    FPrint, Gio, GLib = fprint
    unittest.main(verbosity=2)
