#!/usr/bin/env python3
"""An outside tool against a running program's debug server while it plays the
demo from its disc: checks that the CD-ROM reports the disc, that the CD read
log streams entries that parse, that memory card 1 is there, runs every
command of the CD-ROM and DMA, SPU and audio, serial-port and memory-card
families (each reply must be one JSON value that succeeds), and ends the
program with "quit".

usage: debug_device_client.py PORT
Exit status 0 when every check passed; failures are printed.
"""
import json
import socket
import sys
import time

COMMANDS = [
    "cdrom_state", '{"cmd":"cdrom_trace_dump","count":65536}', '{"cmd":"cdrom_command_history","count":8192}',
    '{"cmd":"cdrom_sector_history","count":8192}', "cdrom_sector_dump", "cdrom_timing",
    '{"cmd":"cdrom_bursts","count":128}', "cdrom_instant_rate", '{"cmd":"cd_read_log","tail":-1}', "cd_overwrite",
    "warm_cd_route", "turbo_loads", "turbo_audio_sink", '{"cmd":"load_transitions","count":512}', "dma_state",
    '{"cmd":"dma_trace_dump","count":16384}', '{"cmd":"dma_cdrom_history","count":8192}',
    "spu_status", "spu_voices", '{"cmd":"spu_ram","addr":"0x1000","len":4096}', '{"cmd":"spu_events","count":4096}',
    "audio_stats", '{"cmd":"audio_events","count":8192}',
    "sio_state", "sio_arm_audit", "sio_burst_stats", "pace_state", "pad_cfg",
    '{"cmd":"sio_trace","count":1048576}', '{"cmd":"sio_trace_window","seq":0}',
    '{"cmd":"sio_irq_dump","count":1048576}', '{"cmd":"sio_irq_window","byte_seq":0}',
    "sio_ctrl_reg_trace", '{"cmd":"sio_ctrl_reg_window","byte_seq":0}', "sio_pc_trace",
    '{"cmd":"sio_pc_window","byte_seq":0}', "chain_trace",
    "mc_status", '{"cmd":"card_buffer_dump","len":131072}', '{"cmd":"card_txn_dump","count":65536}',
    "card_read_summary", '{"cmd":"card_data_writes","count":4096}', "card_trace_dump", "card_mgr_trace",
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


def answer(port, line, failures):
    reply = request(port, line)
    try:
        value = json.loads(reply)
    except ValueError as e:
        failures.append(f"{line}: not one JSON value ({e}): {reply[:200]!r}")
        return {}
    if value.get("ok") is not True:
        failures.append(f"{line}: {reply[:200]!r}")
    return value


def main():
    port = int(sys.argv[1])
    failures = []
    # The demo's executable comes from the disc: wait (bounded) for its load.
    log = {}
    for _ in range(200):
        log = answer(port, '{"cmd":"cd_read_log","tail":-1}', failures)
        if failures or log.get("count", 0) > 0:
            break
        time.sleep(0.05)
    if log.get("count", 0) <= 0 or len(log.get("entries", [])) != log.get("count"):
        failures.append(f"cd_read_log: no entries: {log!r:.200}")
    for e in log.get("entries", []):
        if e.get("size", 0) <= 0 or not e.get("dest", "").startswith("0x"):
            failures.append(f"cd_read_log entry: {e!r}")
            break
    state = answer(port, "cdrom_state", failures)
    if state.get("has_disc") is not True or state.get("last_sector", {}).get("lba", -1) < 16:
        failures.append(f"cdrom_state: the disc is not shown: {state!r:.300}")
    cards = answer(port, "mc_status", failures)
    slot0 = cards.get("slot0", {})
    if slot0.get("present") is not True or slot0.get("magic") != "MC":
        failures.append(f"mc_status: card 1 missing: {cards!r:.300}")
    for line in COMMANDS:
        answer(port, line, failures)
    quit_reply = request(port, '{"id":9,"cmd":"quit"}')
    if quit_reply != '{"id":9,"ok":true}\n':
        failures.append(f"quit: {quit_reply!r}")
    for f in failures:
        print(f)
    print(f"{len(COMMANDS)} commands, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
