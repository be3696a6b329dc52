"""python3 -m ravkacap: the library's version and the attached sensors.

A quick check that the binding finds the library; a failure is one line on
standard error and exit status 1. Each sensor is shown with its index and
serial number, the two ways Sensor() takes to open it.
"""
import sys

import ravkacap


def main() -> int:
    try:
        print(f"libravkacap {ravkacap.version()} from {ravkacap._library_path}")
        for index, entry in enumerate(ravkacap.devices()):
            try:
                with ravkacap.Sensor(entry) as sensor:
                    serial = f"serial {sensor.serial_number}"
            except ravkacap.RavkacapError as error:
                serial = f"cannot be opened: {error}"
            print(f"{index}: product code 0x{entry.product_code:04X}, {serial}")
    except ravkacap.RavkacapError as error:
        print(f"ravkacap: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
