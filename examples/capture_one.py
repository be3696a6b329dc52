#!/usr/bin/env python3
"""Waits for a finger on the first sensor and saves its image as a PGM file:
the polling loop an application writes around Sensor.capture().

    PYTHONPATH=bindings/python RAVKACAP_LIBRARY=build/src/libravkacap.so \\
        python3 examples/capture_one.py finger.pgm
"""
import sys
import time

import ravkacap


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "finger.pgm"
    entries = ravkacap.devices()
    if not entries:
        sys.exit("no sensor")
    image = None
    with ravkacap.Sensor(entries[0]) as sensor:
        # Each call reads one frame; None means no finger yet.
        for polls in range(1, 3001):
            image = sensor.capture()
            if image is not None:
                break
            time.sleep(0.01)
    if image is None:
        sys.exit("no finger within 30 s")
    with open(path, "wb") as file:
        file.write(b"P5\n%d %d\n255\n" % (ravkacap.SENSOR_IMAGE_WIDTH, ravkacap.SENSOR_IMAGE_HEIGHT))
        file.write(image)
    print(f"finger image saved to {path} after {polls} polls")


if __name__ == "__main__":
    try:
        main()
    except ravkacap.RavkacapError as error:
        sys.exit(f"capture failed: {error}")
