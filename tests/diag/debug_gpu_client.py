#!/usr/bin/env python3
"""An outside tool against the running play demo's debug server: reads the
GPU state, takes a screenshot and checks that the file in the program's working
directory is a PNG of the display's size, asks for the native-wide switch, runs
the GPU, widescreen, GTE and MDEC commands that list records and checks that
each reply is one JSON value that succeeds, and ends the program with "quit".

usage: debug_gpu_client.py PORT WORKDIR
Exit status 0 when every check passed; failures are printed.
"""
import json
import os
import struct
import sys

from debug_trace_client import request

LISTINGS = [
    "gpu_opcodes", "gpu_ring_stats", '{"cmd":"present_ring","n":8}', '{"cmd":"gl_coh_ring","n":8}',
    '{"cmd":"gl_present_ring","n":8}', '{"cmd":"gp1_dump","count":8}', "ws_backdrop_ring",
    '{"cmd":"ws_dome_probe"}', "gte_state", '{"cmd":"gte_ring_dump","count":8}', "mdec_state",
    '{"cmd":"mdec_trace","count":8}', "fmv_state", '{"cmd":"vram_peek","w":16,"h":4}',
]


def value_of(reply, line, failures):
    try:
        v = json.loads(reply)
    except ValueError as e:
        failures.append(f"{line}: not one JSON value ({e}): {reply[:200]!r}")
        return {}
    if v.get("ok") is not True:
        failures.append(f"{line}: {reply[:200]!r}")
    return v


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    port, workdir = int(sys.argv[1]), sys.argv[2]
    failures = []
    state = value_of(request(port, '{"cmd":"gpu_state"}'), "gpu_state", failures)
    shot = value_of(request(port, '{"id":1,"cmd":"screenshot"}'), "screenshot", failures)
    if shot:
        if shot.get("path") != "psx_screenshot.png":
            failures.append(f"screenshot path {shot.get('path')!r}")
        size = png_size(os.path.join(workdir, "psx_screenshot.png"))
        want = (min(state.get("width", 0), 640), min(state.get("height", 0), 512))
        if size != want or size != (shot.get("width"), shot.get("height")):
            failures.append(f"screenshot is {size}, display {want}, reply {shot}")
    nw = value_of(request(port, '{"id":2,"cmd":"ws_nw"}'), "ws_nw", failures)
    if nw and sorted(nw) != ["id", "mode", "native_wide", "nw_extra", "ok"]:
        failures.append(f"ws_nw keys {sorted(nw)}")
    ring = value_of(request(port, '{"cmd":"gpu_ring_stats"}'), "gpu_ring_stats", failures)
    frame = ring.get("newest_frame", 0)
    dump = value_of(request(port, f'{{"cmd":"gpu_frame_dump","frame":{frame}}}'), "gpu_frame_dump", failures)
    if dump and (dump.get("count", 0) < 1 or len(dump.get("entries", [])) != dump.get("count")):
        failures.append(f"gpu_frame_dump of frame {frame}: {str(dump)[:200]}")
    for line in LISTINGS:
        value_of(request(port, line), line, failures)
    quit_reply = request(port, '{"id":9,"cmd":"quit"}')
    if quit_reply != '{"id":9,"ok":true}\n':
        failures.append(f"quit: {quit_reply!r}")
    for f in failures:
        print(f)
    print(f"{len(LISTINGS) + 6} commands, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
