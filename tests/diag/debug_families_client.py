#!/usr/bin/env python3
"""An outside tool against the play demo's debug server: one request per
command family, each reply one JSON value that succeeds and echoes the
request's id; a byte written to guest RAM reads back; a dump path outside
the working directory is refused; "quit" ends the program.

usage: debug_families_client.py PORT OUTSIDE_DIR
OUTSIDE_DIR is a folder beside the program's working directory; a refused
dump must leave it empty. Exit status 0 when every check passed; failures
are printed.
"""
import json
import os
import sys

from debug_trace_client import ask, quit_and_report

# One request per family, each with its own id.
REQUESTS = [
    # input and save states
    '{"id":101,"cmd":"set_input","buttons":"0x40"}',
    '{"id":102,"cmd":"pad_status"}',
    # frames
    '{"id":201,"cmd":"history"}',
    '{"id":202,"cmd":"frame_range","start":0,"end":10}',
    # interpreter
    '{"id":301,"cmd":"dirty_ram_stats"}',
    # CPU and memory
    '{"id":401,"cmd":"get_registers"}',
    '{"id":402,"cmd":"lockstep"}',
    # dispatch traces
    '{"id":501,"cmd":"hle_dump"}',
    '{"id":502,"cmd":"unknown_dispatch_log","tail":4}',
    '{"id":503,"cmd":"fntrace_dump","count":4}',
    '{"id":504,"cmd":"event_ring_tail","n":4}',
    # threads
    '{"id":601,"cmd":"thread_ctx_ring","count":300}',
    '{"id":602,"cmd":"irqctx_ring","count":4}',
    '{"id":603,"cmd":"evcb_snapshot"}',
]


def main():
    port, outside = int(sys.argv[1]), sys.argv[2]
    failures = []
    for line in REQUESTS:
        ask(port, line, failures)

    # A byte through guest RAM and back.
    ask(port, '{"id":701,"cmd":"write_ram","addr":"0x80100000","val":165}', failures)
    got = ask(port, '{"id":702,"cmd":"read_ram","addr":"0x80100000","len":1}', failures)
    if got and got.get("hex") != "a5":
        failures.append(f"read_ram after write_ram: {got!r}")

    for i, path in enumerate(["../" + os.path.basename(outside) + "/x.json", os.path.join(outside, "x.json")]):
        line = json.dumps({"id": 801 + i, "cmd": "event_ring_dump", "path": path})
        got = ask(port, line, failures, want_ok=False)
        if got and got.get("error") != "event_ring file open failed":
            failures.append(f"{line}: {got!r}")
    if os.listdir(outside):
        failures.append(f"refused dumps wrote {os.listdir(outside)}")

    return quit_and_report(port, failures, f"{len(REQUESTS)} family requests")


if __name__ == "__main__":
    sys.exit(main())
