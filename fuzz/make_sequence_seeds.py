#!/usr/bin/env python3
"""Writes the seed programs of fuzz_sequences into fuzz/corpus/fuzz_sequences.

Each seed is a program in the target's encoding: one setup byte (bit 0:
synthetic fingers on device 0, else the test pattern), then steps. A step is
an operation byte (bit 7: a fault for this call follows as one byte; bit 0 of
it: any allocation, else the library's) and the operation's own bytes.
"""
import os
import struct
import sys

OPS = dict(enumerate=0, open=2, capture=5, mode=10, get=12, set=13, getex=14, setex=15, reopen=16,
           reboot=17, rebootex=18, upgrade=19, status=20, check=21, wdt=22, loglevel=23, close=24,
           version=25, failimages=26, failopens=27, remove=28, add=29, ready=30)

LIVE0, NULL, CLOSED0, STRAY = [3, 0], [0], [1], [2]  # target selectors (live: then the handle)


def live(n):
    return [3, n]


def op(name, *args, library_fault=None, any_fault=None):
    out = [OPS[name]]
    if library_fault is not None:
        out[0] |= 0x80
        out.append((library_fault - 1) << 1)
    elif any_fault is not None:
        out[0] |= 0x80
        out.append(any_fault << 1 | 1)
    for arg in args:
        out.extend(arg if isinstance(arg, list) else [arg])
    return out


def integer(value):
    return list(struct.pack(">i", value))


def program(setup, *steps):
    data = [setup]
    for step in steps:
        data.extend(step)
    return bytes(data)


def seeds():
    stale_calls = [op("capture", CLOSED0, 0), op("status", CLOSED0), op("check", CLOSED0, integer(5)),
                   op("reboot", CLOSED0), op("upgrade", CLOSED0, 4), op("reopen", CLOSED0),
                   op("close", CLOSED0), op("capture", STRAY, 0), op("status", STRAY), op("close", STRAY),
                   op("reopen", STRAY), op("check", STRAY, integer(1)), op("capture", NULL, 0)]
    yield "lifecycle", program(
        0, op("version", 20), op("enumerate", 6), op("open", 2), op("mode", 0, 1),
        op("capture", LIVE0, 0), op("capture", LIVE0, 1), op("capture", LIVE0, 2), op("capture", LIVE0, 0x80),
        op("get", 1, 0, 0), op("get", 1, 0, 4), op("get", 1, 0, 18), op("get", 1, 0, 29),
        op("set", 1, 0, 2, integer(500)), op("set", 1, 0, 4, integer(1)), op("set", 0, 4, integer(0)),
        op("getex", 1, 0, 22, 40), op("getex", 1, 0, 23, 10), op("getex", 1, 0, 0, 5), op("getex", 1, 0, 0, 3),
        op("setex", 1, 0, 4, 8), op("setex", 1, 0, 2, 8), op("setex", 1, 0, 25, 8), op("setex", 1, 0, 4, 3),
        op("status", LIVE0), op("check", LIVE0, integer(0)), op("check", NULL, integer(0)), op("wdt", LIVE0, integer(1)),
        op("loglevel", integer(3)), op("close", LIVE0), *stale_calls)
    yield "detected-fingers", program(
        1, op("open", 2), *[op("capture", LIVE0, 0) for _ in range(40)], op("mode", 0, 1),
        *[op("capture", LIVE0, 0) for _ in range(4)], op("close", LIVE0))
    yield "read-and-open-faults", program(
        0, op("open", 2), op("mode", 0, 1), op("failimages", 2 | 4 * 1), op("capture", LIVE0, 0),
        op("capture", LIVE0, 0), op("capture", LIVE0, 0), op("failopens", 1), op("reopen", LIVE0),
        op("reopen", LIVE0), op("failopens", 2), op("open", 2), op("open", 2), op("open", 2),
        op("status", live(1)), op("close", live(1)), op("close", LIVE0))
    yield "removal", program(
        1, op("add", 1), op("open", 2), op("open", 2 + 16), op("remove", 0), op("capture", LIVE0, 0),
        op("status", LIVE0), op("reopen", LIVE0), op("reboot", LIVE0), op("upgrade", LIVE0, 4),
        op("get", 1, 0, 29), op("open", 1), op("rebootex", 1), op("capture", live(1), 0),
        op("add", 2), op("open", 2 + 16), op("capture", live(2), 0), op("close", LIVE0), op("close", LIVE0),
        op("close", LIVE0), op("enumerate", 7))
    yield "reboot-and-upgrade", program(
        0, op("open", 2), op("open", 2), op("upgrade", LIVE0, 4), op("upgrade", LIVE0, 4 | 0x10),
        op("upgrade", LIVE0, 4 | 0x20), op("upgrade", LIVE0, 0x70), op("upgrade", LIVE0, 0x30),
        op("reboot", LIVE0), op("status", live(1)), op("capture", live(1), 0), op("reopen", live(1)),
        op("status", live(1)), op("rebootex", 3), op("rebootex", 0), op("rebootex", 2), op("status", LIVE0),
        op("reopen", LIVE0), op("reopen", live(1)), op("close", LIVE0), op("close", LIVE0))
    yield "not-ready", program(
        0, op("open", 2), op("ready", 0x80), op("status", LIVE0), op("reopen", LIVE0),
        op("get", 1, 0, 14), op("ready", 0), op("status", LIVE0), op("close", LIVE0))
    yield "out-of-memory", program(
        0, *[op("open", 2, library_fault=n) for n in range(1, 8)],
        *[op("open", 2, any_fault=n) for n in range(0, 8)],
        op("capture", LIVE0, 0, library_fault=1), op("reopen", LIVE0, any_fault=0),
        op("reboot", LIVE0, any_fault=0), op("rebootex", 3, any_fault=0), op("upgrade", LIVE0, 4, any_fault=0),
        op("enumerate", 6, any_fault=0), op("loglevel", integer(2), any_fault=0),
        op("status", LIVE0, any_fault=0), op("close", LIVE0), op("close", LIVE0), op("close", LIVE0))
    yield "type-one-sensor", program(
        0, op("add", 1), op("enumerate", 7), op("open", 2 + 16), op("capture", LIVE0, 0),
        op("mode", 0, 0), op("capture", LIVE0, 0), op("mode", 0, 2), op("capture", LIVE0, 0),
        op("close", LIVE0))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus",
                                                                 "fuzz_sequences")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
