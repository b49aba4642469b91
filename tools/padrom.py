#!/usr/bin/env python3
"""Pad a raw boot-ROM image with zeros to the BIOS size (524,288 bytes)."""
import sys

SIZE = 524288

def main():
    if len(sys.argv) != 3:
        sys.exit("usage: padrom.py RAW OUT")
    data = open(sys.argv[1], "rb").read()
    if len(data) > SIZE:
        sys.exit(f"{sys.argv[1]}: {len(data)} bytes does not fit a {SIZE}-byte ROM")
    open(sys.argv[2], "wb").write(data + b"\0" * (SIZE - len(data)))

if __name__ == "__main__":
    main()
