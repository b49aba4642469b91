#!/usr/bin/env python3
"""Write a C header that defines a macro as the CRC-32 of a file (the CRC-32
the program computes over a BIOS image), so the program can recognise a ROM
that this build made."""
import sys
import zlib


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: crc32_header.py FILE MACRO OUT")
    path, macro, out = sys.argv[1:]
    crc = zlib.crc32(open(path, "rb").read()) & 0xFFFFFFFF
    text = f"// Made at build time from {path.rsplit('/', 1)[-1]}; not committed.\n#define {macro} 0x{crc:08X}u\n"
    try:
        if open(out).read() == text:
            return  # unchanged: nothing that includes it needs rebuilding
    except OSError:
        pass
    open(out, "w").write(text)


if __name__ == "__main__":
    main()
