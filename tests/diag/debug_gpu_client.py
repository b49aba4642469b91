#!/usr/bin/env python3
"""An outside tool against the play demo's debug server: takes a screenshot
and checks that the file in the program's working directory
is a PNG of the display's size (gpu_state), asks for the native-wide switch,
checks that each reply is one JSON value that succeeds, and ends the program
with "quit".

usage: debug_gpu_client.py PORT WORKDIR READY_FILE
It waits (up to 60 s) until READY_FILE exists (the test makes it once the
server listens). Exit status 0 when every check passed; failures are printed.
"""
import os
import struct
import sys
import time

from debug_trace_client import ask, quit_and_report


def wait_for_file(path, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        time.sleep(0.005)
    return False


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    port, workdir = int(sys.argv[1]), sys.argv[2]
    failures = []
    if not wait_for_file(sys.argv[3], 60):
        print(f"{sys.argv[3]} never appeared")
        return 1
    shot = ask(port, '{"id":1,"cmd":"screenshot"}', failures)
    state = ask(port, '{"cmd":"gpu_state"}', failures)
    nw = ask(port, '{"id":2,"cmd":"ws_nw"}', failures)
    if shot:
        if shot.get("path") != "psx_screenshot.png":
            failures.append(f"screenshot path {shot.get('path')!r}")
        size = png_size(os.path.join(workdir, "psx_screenshot.png"))
        want = (min(state.get("width", 0), 640), min(state.get("height", 0), 512))
        if size != want or size != (shot.get("width"), shot.get("height")):
            failures.append(f"screenshot is {size}, display {want}, reply {shot}")
    if nw and sorted(nw) != ["id", "mode", "native_wide", "nw_extra", "ok"]:
        failures.append(f"ws_nw keys {sorted(nw)}")
    return quit_and_report(port, failures, "4 commands")


if __name__ == "__main__":
    sys.exit(main())
