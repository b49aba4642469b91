#!/usr/bin/env python3
"""Wrap a RAM program into a PS-X EXE.

The file is a 2,048-byte header followed by the program's bytes, padded to a
multiple of 2,048. Header words (little-endian): "PS-X EXE" at 0, initial pc at
0x10, gp at 0x14, load address at 0x18, text size at 0x1C, bss address and size at
0x28/0x2C, stack base and size at 0x30/0x34.

    mkpsxexe.py --elf prog.elf --raw prog.raw -o prog.exe
    mkpsxexe.py --raw prog.raw --load 0x80010000 --entry 0x80010000 -o prog.exe

With --elf the entry point and load address come from the ELF file (its entry and
its lowest loadable segment); the bss range comes from _bss_start/_bss_end.
"""
import argparse
import struct
import sys

HEADER_SIZE = 2048
DEFAULT_STACK = 0x801FFB00


def elf_info(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        sys.exit(f"{path}: not a 32-bit little-endian ELF file")
    entry, phoff, shoff = struct.unpack_from("<III", data, 0x18)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 0x2A)
    load = None
    for i in range(phnum):
        p_type, _off, vaddr, _paddr, filesz, _memsz, _flags, _align = struct.unpack_from(
            "<IIIIIIII", data, phoff + i * phentsize)
        if p_type == 1 and filesz > 0:
            load = vaddr if load is None else min(load, vaddr)
    symbols = {}
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize) for i in range(shnum)]
    for sh in sections:
        if sh[1] == 2:  # SHT_SYMTAB
            strtab = sections[sh[6]]
            for j in range(sh[5] // 16):
                name_off, value, _size, _info, _other, _shndx = struct.unpack_from("<IIIBBH", data, sh[4] + j * 16)
                end = data.index(b"\0", strtab[4] + name_off)
                symbols[data[strtab[4] + name_off:end].decode()] = value
    return entry, load, symbols


def build(raw, load, entry, bss_addr=0, bss_size=0, stack=DEFAULT_STACK):
    body = raw + b"\0" * (-len(raw) % HEADER_SIZE)
    header = bytearray(HEADER_SIZE)
    header[0:8] = b"PS-X EXE"
    struct.pack_into("<IIII", header, 0x10, entry, 0, load, len(body))
    struct.pack_into("<II", header, 0x28, bss_addr, bss_size)
    struct.pack_into("<II", header, 0x30, stack, 0)
    marker = b"tolvane test program"
    header[0x4C:0x4C + len(marker)] = marker
    return bytes(header) + body


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--elf")
    ap.add_argument("--raw", required=True)
    ap.add_argument("--load", type=lambda s: int(s, 0))
    ap.add_argument("--entry", type=lambda s: int(s, 0))
    ap.add_argument("--stack", type=lambda s: int(s, 0), default=DEFAULT_STACK)
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()
    bss_addr = bss_size = 0
    entry, load = args.entry, args.load
    if args.elf:
        e_entry, e_load, symbols = elf_info(args.elf)
        entry = e_entry if entry is None else entry
        load = e_load if load is None else load
        if "_bss_start" in symbols and "_bss_end" in symbols:
            bss_addr = symbols["_bss_start"]
            bss_size = symbols["_bss_end"] - bss_addr
    if entry is None or load is None:
        sys.exit("mkpsxexe: give --elf, or both --load and --entry")
    with open(args.raw, "rb") as f:
        raw = f.read()
    data = build(raw, load, entry, bss_addr, bss_size, args.stack)
    with open(args.output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
