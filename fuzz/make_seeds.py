#!/usr/bin/env python3
"""Build the seed corpus of one fuzz target from the project's own fixtures.

    make_seeds.py TARGET OUT_DIR --source SOURCE_DIR --seed-tool FUZZ_SEEDS

  disc       discs made by tools/mkdisc.py (CUE sheet with raw BIN, ISO, bare BIN,
             XA and CD-DA tracks, a hand-written sheet with pregaps), each as
             "sheet NUL image" with the sheet's FILE lines naming disc.bin
  exe        PS-X EXE files made by tools/mkpsxexe.py
  toml       every raw string literal of the configuration tests, plus the
             settings files fuzz_seeds writes
  ini, savestate, gpu
             what fuzz_seeds writes
  shard      every manifest text of the overlay shard tests, each after a library
             name
  debug      every request line of the debug-command tests (their raw string
             literals holding "cmd"), and each command name of the table alone

OUT_DIR is emptied first; nothing here is committed.
"""
import argparse
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile


def run(args):
    subprocess.run([str(a) for a in args], check=True, stdout=subprocess.DEVNULL)


def disc_seeds(out, source, work):
    mkdisc = source / "tools" / "mkdisc.py"
    mkexe = source / "tools" / "mkpsxexe.py"
    payload = work / "main.raw"
    payload.write_bytes(bytes(range(256)) * 8)
    run([sys.executable, mkexe, "--raw", payload, "--load", "0x80010000", "--entry", "0x80010000",
         "-o", work / "MAIN.EXE"])
    (work / "level.bin").write_bytes(bytes((i * 7) & 0xFF for i in range(5000)))
    (work / "music.raw").write_bytes(bytes((i * 13) & 0xFF for i in range(2324 * 2)))
    (work / "song.raw").write_bytes(bytes((i * 3) & 0xFF for i in range(2352 * 2)))

    def pack(name, cue_text, image):
        cue = re.sub(r'FILE\s+"[^"]*"', 'FILE "disc.bin"', cue_text)
        (out / name).write_bytes(cue.encode() + b"\0" + image)

    common = ["--boot", "MAIN.EXE", "--file", f"MAIN.EXE={work / 'MAIN.EXE'}",
              "--file", f"DATA/LEVEL1.BIN={work / 'level.bin'}", "--dir", "EMPTY"]
    run([sys.executable, mkdisc, "-o", work / "game.cue"] + common +
        ["--xa", f"MUSIC.XA={work / 'music.raw'},channel=1", "--cdda", work / "song.raw", "--pregap", "2"])
    bins = sorted(work.glob("game*.bin"))
    pack("cue_raw_xa_cdda", (work / "game.cue").read_text(), bins[0].read_bytes())

    run([sys.executable, mkdisc, "-o", work / "plain.cue"] + common)
    plain = (work / "plain.bin").read_bytes()
    pack("cue_raw", (work / "plain.cue").read_text(), plain)
    pack("cue_two_tracks",
         'FILE "x.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n'
         '  TRACK 02 AUDIO\n    INDEX 00 00:00:10\n    INDEX 01 00:00:12\n', plain)
    (out / "bare_raw").write_bytes(b"\0" + plain)

    run([sys.executable, mkdisc, "-o", work / "plain.iso", "--volume-id", "SEED"] + common)
    (out / "iso").write_bytes(b"\0" + (work / "plain.iso").read_bytes())


def exe_seeds(out, source, work):
    mkexe = source / "tools" / "mkpsxexe.py"
    for name, size, extra in [("tiny", 4, ["--entry", "0x80010000"]), ("two_kib", 2048, ["--entry", "0x80010100"]),
                              ("with_stack", 600, ["--entry", "0x80010000", "--stack", "0x801FFF00"])]:
        raw = work / f"{name}.raw"
        raw.write_bytes(bytes((i * 5) & 0xFF for i in range(size)))
        run([sys.executable, mkexe, "--raw", raw, "--load", "0x80010000", "-o", out / name] + extra)
    # A bound (the last four bytes) inside the payload.
    body = (out / "two_kib").read_bytes()
    (out / "bounded").write_bytes(body[:-4] + struct.pack("<I", 1024))


def toml_seeds(out, source):
    literal = re.compile(r'R"\((.*?)\)"', re.S)
    count = 0
    for folder in ["tests/config", "tests/frontend"]:
        for path in sorted((source / folder).glob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            for text in literal.findall(path.read_text(encoding="utf-8")):
                if "=" not in text:
                    continue
                count += 1
                (out / f"{path.stem}_{count:03d}").write_text(text, encoding="utf-8")
    if count == 0:
        sys.exit("make_seeds: no TOML texts found in the configuration tests")
    # The fixture's pieces together make a game.toml that loads.
    fixture = source / "tests/config/config_fixture.h"
    (out / "config_fixture_whole").write_text("".join(literal.findall(fixture.read_text(encoding="utf-8"))),
                                              encoding="utf-8")


def shard_seeds(out, source):
    # The C string literals of the table of manifests, joined as the compiler would.
    text = (source / "tests/overlay/overlay_shard_test.cpp").read_text(encoding="utf-8")
    literal = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
    count = 0
    for row in re.findall(r'\{"[^"]*",\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+),\s*-?\d', text):
        manifest = "".join(literal.findall(row)).encode().decode("unicode_escape").encode("latin-1")
        if b"F " not in manifest and b"P " not in manifest:
            continue
        count += 1
        (out / f"manifest_{count:03d}").write_bytes(b"00010000_1A2B3C4D_00000001.so\0" + manifest)
    if count == 0:
        sys.exit("make_seeds: no manifests found in the overlay shard tests")


def debug_seeds(out, source):
    count = 0
    lines = set()
    for test in sorted((source / "tests/diag").glob("*.cpp")):
        for raw in re.findall(r'R"\((\{[^\n]*?"cmd"[^\n]*?)\)"', test.read_text(encoding="utf-8")):
            lines.add(raw)
    table = (source / "diag/debug_commands.cpp").read_text(encoding="utf-8")
    for name in re.findall(r'\{"([a-z0-9_]+)",\s*cmd_', table):
        if name != "quit":
            lines.add(name)
    # Each command once more with every argument name the handlers read set to
    # the extremes of a 32-bit and a 64-bit number.
    keys = set()
    for src in sorted(list((source / "diag").glob("*.cpp")) + list((source / "gpu").glob("*.cpp"))):
        keys.update(re.findall(r'\(\s*(?:id,\s*)?line,\s*"([a-z0-9_]+)"', src.read_text(encoding="utf-8")))
    keys.discard("cmd")
    for name in re.findall(r'\{"([a-z0-9_]+)",\s*cmd_', table):
        if name == "quit":
            continue
        for value in ("2147483647", "-2147483648", "\"0xFFFFFFFFFFFFFFFF\"", "-9223372036854775808"):
            args = "".join(f',"{k}":{value}' for k in sorted(keys))
            lines.add(f'{{"cmd":"{name}"{args}}}')
    for line in sorted(lines):
        count += 1
        (out / f"request_{count:04d}").write_text(line + "\n", encoding="utf-8")
    if count == 0:
        sys.exit("make_seeds: no request lines found in the debug-command tests")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("target")
    p.add_argument("out")
    p.add_argument("--source", required=True)
    p.add_argument("--seed-tool", required=True)
    a = p.parse_args()
    out, source = pathlib.Path(a.out), pathlib.Path(a.source)
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        if a.target == "disc":
            disc_seeds(out, source, work)
        elif a.target == "exe":
            exe_seeds(out, source, work)
        elif a.target == "toml":
            toml_seeds(out, source)
            run([a.seed_tool, "toml", out])
        elif a.target == "shard":
            shard_seeds(out, source)
        elif a.target == "debug":
            debug_seeds(out, source)
        elif a.target in ("ini", "savestate", "gpu"):
            run([a.seed_tool, a.target, out])
        else:
            sys.exit(f"make_seeds: unknown target {a.target}")
    if not any(out.iterdir()):
        sys.exit(f"make_seeds: no seeds made for {a.target}")


if __name__ == "__main__":
    main()
