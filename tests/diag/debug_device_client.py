#!/usr/bin/env python3
"""An outside tool against a running program's debug server while it plays the
demo from its disc: checks that the CD read log streams entries that parse,
that the CD-ROM reports the disc and that memory card 1 is there, and ends the
program with "quit". The demo ends by itself after 600 frames without input
(a few seconds headless), so the tool is started first (it says "client
ready" once it runs), waits for the server and asks only what it checks.

usage: debug_device_client.py PORT
Exit status 0 when every check passed; failures are printed.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from debug_trace_client import ask, quit_and_report  # noqa: E402



def main():
    port = int(sys.argv[1])
    failures = []
    # Started before the program: wait (bounded) for the server, then for the
    # demo's executable to come from the disc.
    print("client ready", flush=True)
    log = {}
    for _ in range(3000):
        try:
            log = ask(port, '{"cmd":"cd_read_log","tail":-1}', failures)
        except ConnectionRefusedError:
            time.sleep(0.01)
            continue
        if failures or log.get("count", 0) > 0:
            break
        time.sleep(0.01)
    if log.get("count", 0) <= 0 or len(log.get("entries", [])) != log.get("count"):
        failures.append(f"cd_read_log: no entries: {log!r:.200}")
    for e in log.get("entries", []):
        if e.get("size", 0) <= 0 or not e.get("dest", "").startswith("0x"):
            failures.append(f"cd_read_log entry: {e!r}")
            break
    state = ask(port, "cdrom_state", failures)
    if state.get("has_disc") is not True or state.get("last_sector", {}).get("lba", -1) < 16:
        failures.append(f"cdrom_state: the disc is not shown: {state!r:.300}")
    cards = ask(port, "mc_status", failures)
    slot0 = cards.get("slot0", {})
    if slot0.get("present") is not True or slot0.get("magic") != "MC":
        failures.append(f"mc_status: card 1 missing: {cards!r:.300}")
    return quit_and_report(port, failures, f"{len(log.get('entries', []))} CD reads")


if __name__ == "__main__":
    sys.exit(main())
