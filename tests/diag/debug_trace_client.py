#!/usr/bin/env python3
"""An outside tool against a running program's debug server: runs every trace
command (I/O, saved-register, probe, cycle-watch, write-trace, call-focus and
watchpoint families), checks that each reply is one JSON value that succeeds,
that the program's resident size stays within 32 MiB of a baseline, and ends
the program with "quit".

usage: debug_trace_client.py PORT PID BASELINE_RSS_KIB
A negative baseline skips the size check.
Exit status 0 when every check passed; failures are printed.
"""
import json
import socket
import sys

COMMANDS = [
    '{"cmd":"mmio_dump","count":262144}', "mmio_clear", '{"cmd":"rtrace_dump","count":262144}', "rtrace_clear",
    '{"cmd":"rtrace_arm","lo":"1F801810","hi":"1F801814"}', "rtrace_ranges", "rtrace_stats",
    "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats", "sreg_trace_clear",
    "probe_trace", "probe_clear",
    '{"cmd":"cyc_watch","pc":"80010000","end":"80010100"}', "cyc_watch_dump", "cyc_watch_clear",
    '{"cmd":"watch","addr":"80001000"}', '{"cmd":"unwatch","addr":"80001000"}',
    '{"cmd":"wtrace_arm","lo":"1000","hi":"1010"}', '{"cmd":"wtrace_add","lo":"1010","hi":"1020"}',
    '{"cmd":"wtrace_disarm","slot":0}', '{"cmd":"wtrace_del","slot":0}', "wtrace_disarm_all",
    '{"cmd":"wtrace_range","lo":"1000","hi":"2000"}', "wtrace_ranges", "wtrace_reset", "wtrace_clear",
    '{"cmd":"wtrace_dump","count":2048}', "wtrace_stats",
    '{"cmd":"wtrace_boot_dump","count":1024}', '{"cmd":"wtrace_boot_summary","max_addrs":1024}',
    "wtrace_boot_stats", "wtrace_boot_reset",
    '{"cmd":"wtrace_all_dump","count":2048}', "wtrace_all_stats", "wtrace_all_reset",
    '{"cmd":"wtrace_trans_dump","count":2048}', "wtrace_trans_stats", "wtrace_trans_reset",
    '{"cmd":"call_focus_dump","count":512}', "call_focus_stats", "call_focus_reset",
]


def request(port, line):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(line.encode() + b"\n")
        chunks = []
        while True:
            b = s.recv(65536)
            if not b:
                break
            chunks.append(b)
    return b"".join(chunks).decode()


def ask(port, line, failures, want_ok=True):
    """The reply's value ({} when it is not one JSON value); a failure is noted
    when it does not parse, echo the request's id (where it has one) or carry
    the wanted "ok"."""
    reply = request(port, line)
    try:
        value = json.loads(reply)
    except ValueError as e:
        failures.append(f"{line}: not one JSON value ({e}): {reply[:200]!r}")
        return {}
    want_id = json.loads(line).get("id") if line.startswith("{") else None
    if want_id is not None and value.get("id") != want_id:
        failures.append(f"{line}: id {value.get('id')!r}, not {want_id}")
    if value.get("ok") is not want_ok:
        failures.append(f"{line}: ok is not {want_ok}: {reply[:200]!r}")
    return value


def quit_and_report(port, failures, summary):
    """Ends the program with "quit", prints the failures and the summary; the
    exit status."""
    quit_reply = request(port, '{"id":9,"cmd":"quit"}')
    if quit_reply != '{"id":9,"ok":true}\n':
        failures.append(f"quit: {quit_reply!r}")
    for f in failures:
        print(f)
    print(f"{summary}, {len(failures)} failures")
    return 1 if failures else 0


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def main():
    port, pid, baseline = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    failures = []
    for line in COMMANDS:
        reply = request(port, line)
        try:
            value = json.loads(reply)
        except ValueError as e:
            failures.append(f"{line}: not one JSON value ({e}): {reply[:200]!r}")
            continue
        if value.get("ok") is not True:
            failures.append(f"{line}: {reply[:200]!r}")
    rss = resident_kib(pid)
    if baseline >= 0 and abs(rss - baseline) >= 32 * 1024:
        failures.append(f"resident size {rss} KiB against {baseline} KiB without the server")
    return quit_and_report(port, failures,
                           f"{len(COMMANDS)} commands, resident {rss} KiB (baseline {baseline} KiB)")


if __name__ == "__main__":
    sys.exit(main())
