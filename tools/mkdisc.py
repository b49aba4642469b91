#!/usr/bin/env python3
"""Build CD images for tests: ISO 9660 data track, XA files, CD-DA tracks, CUE sheet.

The data track holds Mode 2 sectors with an ISO 9660 volume; XA files are Mode 2
Form 2 sectors on it; CD-DA tracks follow it; a CUE sheet describes the layout.

    mkdisc.py -o game.cue --boot MAIN.EXE --file MAIN.EXE=build/main.exe
    mkdisc.py -o game.cue --file SYSTEM.CNF=cnf.txt --file DATA/LEVEL1.BIN=l1.bin \\
              --xa MUSIC.XA=music.raw,channel=1 --cdda song1.wav --cdda song2.raw
    mkdisc.py -o game.iso --volume-id DEMO --file README.TXT=readme.txt
    mkdisc.py -o game.cue --iso made_by_genisoimage.iso --cdda song.wav --split

The output's extension chooses the form:
  .cue   CUE sheet plus raw BIN file(s) of 2,352-byte sectors (all features)
  .iso   plain 2,048-byte user-data sectors (data track only, no XA files)
  other  one raw BIN of 2,352-byte sectors holding the data track only

Data sectors are Mode 2: sync, header (BCD minute:second:frame of LBA + 150, mode
2), subheader twice, then Form 1 (2,048 bytes, EDC over 0x10-0x817, P and Q ECC
with the header taken as zero) or Form 2 (2,324 bytes, EDC over 0x10-0x92B).

Disc paths use '/' and are stored as given (use upper case, 8.3 names); files get
the version suffix ";1". --xa takes the host file as consecutive 2,324-byte sector
bodies (the last one zero-padded); its options are file=N (default 1), channel=N
(0), coding=N (0x01: stereo 37,800 Hz 4-bit) and submode=N (0x64: real time,
Form 2, audio). --cdda takes a 16-bit stereo 44,100 Hz .wav or raw PCM
(little-endian, left then right), zero-padded to whole 2,352-byte sectors; each
audio track is preceded by --pregap sectors of silence recorded as INDEX 00.
"""
import argparse
import os
import struct
import sys
import wave

SECTOR = 2048
RAW = 2352
FORM2_DATA = 2324
SYNC = b"\x00" + b"\xff" * 10 + b"\x00"
DATE7 = bytes([100, 1, 1, 0, 0, 0, 0])  # 2000-01-01 00:00:00 GMT
DATE17 = b"2000010100000000\x00"
EMPTY_DATE17 = b"0000000000000000\x00"

SUB_DATA = 0x08
SUB_EOR = 0x01
SUB_EOF = 0x80
SUB_FORM2 = 0x20
ATTR_FILE = 0x0D55
ATTR_DIR = 0x8D55
ATTR_XA = 0x3D55


# ---- EDC and ECC ---------------------------------------------------------------

def _edc_table():
    table = []
    for i in range(256):
        x = i
        for _ in range(8):
            x = (x >> 1) ^ 0xD8018001 if x & 1 else x >> 1
        table.append(x)
    return table


EDC_TABLE = _edc_table()


def edc(data):
    x = 0
    table = EDC_TABLE
    for b in data:
        x = (x >> 8) ^ table[(x ^ b) & 0xFF]
    return x


def _gf_tables():
    log = [0] * 256
    ilog = [0] * 256
    x = 1
    for i in range(255):
        log[x] = i
        ilog[i] = x
        x <<= 1
        if x & 0x100:
            x ^= 0x11D
    return log, ilog


GF_LOG, GF_ILOG = _gf_tables()


def _gf_sub(a, b):
    if a > 0:
        a = GF_LOG[a] - b
        if a < 0:
            a += 255
        a = GF_ILOG[a]
    return a


def _mul_table(coef):
    if coef == 0:
        return bytes(256)
    lc = GF_LOG[coef]
    return bytes([0] + [GF_ILOG[(lc + GF_LOG[i]) % 255] for i in range(1, 256)])


def _ecc_tables():
    """Per row j (0..42): byte-value translation tables for the two parity bytes.
    'lo' gives the parity byte stored 2*len after the column, 'hi' the one at it."""
    lo, hi = [], []
    for j in range(43):
        xx = GF_ILOG[44 - j]
        yy = _gf_sub(xx ^ 1, 0x19)
        xx = _gf_sub(xx, 0x01)
        xx = _gf_sub(xx ^ 1, 0x18)
        lo.append(_mul_table(xx))
        hi.append(_mul_table(yy))
    return lo, hi


ECC_LO, ECC_HI = _ecc_tables()
# Q vectors run diagonally: column i, row j is word (43*i + 44*j) mod 1118 of the
# 1,118 words from 0x0C; one row of 26 columns is gathered into 52 bytes.
Q_GATHER = [0x0C + ((86 * i + 88 * j) % 2236) + b for j in range(43) for i in range(26) for b in range(2)]


def _parity(rows, first_j):
    lo = hi = 0
    for k, row in enumerate(rows):
        j = first_j + k
        lo ^= int.from_bytes(row.translate(ECC_LO[j]), "little")
        hi ^= int.from_bytes(row.translate(ECC_HI[j]), "little")
    n = len(rows[0])
    return hi.to_bytes(n, "little") + lo.to_bytes(n, "little")


def ecc(sector):
    """Writes P (0x81C, 172 bytes) and Q (0x8C8, 104 bytes) parity into a 2,352-byte
    bytearray whose header and data are in place."""
    p_rows = [bytes(sector[0x0C + 86 * k:0x0C + 86 * k + 86]) for k in range(24)]
    sector[0x81C:0x8C8] = _parity(p_rows, 19)
    gathered = bytes(map(sector.__getitem__, Q_GATHER))
    q_rows = [gathered[52 * j:52 * j + 52] for j in range(43)]
    sector[0x8C8:0x930] = _parity(q_rows, 0)


def bcd(v):
    return ((v // 10) << 4) | (v % 10)


def msf(frames):
    return frames // 4500, (frames // 75) % 60, frames % 75


def encode_mode2(lba, subheader, data, form):
    """One raw Mode 2 sector at disc LBA lba (the header holds lba + 150)."""
    s = bytearray(RAW)
    s[0:12] = SYNC
    m, sec, f = msf(lba + 150)
    header = bytes([bcd(m), bcd(sec), bcd(f), 2])
    sub = bytearray(subheader)
    if form == 1:
        sub[2] &= ~SUB_FORM2 & 0xFF
    else:
        sub[2] |= SUB_FORM2
    s[16:20] = sub
    s[20:24] = sub
    if form == 1:
        s[24:24 + SECTOR] = data.ljust(SECTOR, b"\0")
        s[0x818:0x81C] = struct.pack("<I", edc(s[0x10:0x818]))
        ecc(s)  # the header counts as zero for Mode 2 ECC
    else:
        s[24:24 + FORM2_DATA] = data.ljust(FORM2_DATA, b"\0")
        s[0x92C:0x930] = struct.pack("<I", edc(s[0x10:0x92C]))
    s[12:16] = header
    return bytes(s)


# ---- ISO 9660 ------------------------------------------------------------------

def both16(v):
    return struct.pack("<H", v) + struct.pack(">H", v)


def both32(v):
    return struct.pack("<I", v) + struct.pack(">I", v)


def padded(text, size):
    raw = text.encode("ascii")
    if len(raw) > size:
        sys.exit(f"mkdisc: '{text}' is longer than {size} characters")
    return raw.ljust(size, b" ")


class Node:
    def __init__(self, name, parent=None, is_dir=False):
        self.name = name
        self.parent = parent
        self.is_dir = is_dir
        self.children = {}
        self.data = b""
        self.xa = None  # (file, channel, coding, submode) for a Form 2 file
        self.lba = 0
        self.sectors = 0
        self.size = 0
        self.number = 0  # path table number (directories)

    def ident(self):
        return self.name.encode("ascii") if self.is_dir else (self.name + ";1").encode("ascii")

    def sorted_children(self):
        return [self.children[k] for k in sorted(self.children, key=lambda n: self.children[n].ident())]


def dir_record(ident, lba, size, is_dir, attr, file_no=0):
    n = len(ident)
    pad = 1 if n % 2 == 0 else 0
    length = 33 + n + pad + 14
    rec = bytearray(length)
    rec[0] = length
    rec[2:10] = both32(lba)
    rec[10:18] = both32(size)
    rec[18:25] = DATE7
    rec[25] = 0x02 if is_dir else 0x00
    rec[28:32] = both16(1)
    rec[32] = n
    rec[33:33 + n] = ident
    su = 33 + n + pad
    rec[su:su + 14] = struct.pack(">HHH", 0, 0, attr) + b"XA" + bytes([file_no]) + bytes(5)
    return bytes(rec)


def dir_records(d):
    parent = d.parent or d
    records = [dir_record(b"\x00", d.lba, d.size, True, ATTR_DIR),
               dir_record(b"\x01", parent.lba, parent.size, True, ATTR_DIR)]
    for c in d.sorted_children():
        if c.is_dir:
            records.append(dir_record(c.ident(), c.lba, c.size, True, ATTR_DIR))
        elif c.xa:
            records.append(dir_record(c.ident(), c.lba, c.size, False, ATTR_XA, c.xa[0]))
        else:
            records.append(dir_record(c.ident(), c.lba, c.size, False, ATTR_FILE))
    return records


def pack_records(records):
    """Directory bytes: records never cross a sector boundary."""
    out = bytearray()
    for r in records:
        room = SECTOR - len(out) % SECTOR
        if len(r) > room:
            out += bytes(room)
        out += r
    return bytes(out) + bytes(-len(out) % SECTOR)


def directories_bfs(root):
    order, queue = [], [root]
    while queue:
        d = queue.pop(0)
        order.append(d)
        queue.extend(c for c in d.sorted_children() if c.is_dir)
    return order


def path_table(dirs, big_endian):
    out = bytearray()
    fmt = ">IH" if big_endian else "<IH"
    for d in dirs:
        name = b"\x00" if d.parent is None else d.name.encode("ascii")
        parent = d.parent.number if d.parent else 1
        out += bytes([len(name), 0]) + struct.pack(fmt, d.lba, parent) + name
        if len(name) % 2:
            out += b"\0"
    return bytes(out)


class Sector:
    """One data-track sector before encoding: user data, subheader, form."""
    __slots__ = ("data", "sub", "form")

    def __init__(self, data, sub=(0, 0, SUB_DATA, 0), form=1):
        self.data = data
        self.sub = sub
        self.form = form


def chunk_sectors(data, size, sub, form, eof_last):
    count = max(1, -(-len(data) // size)) if data else 0
    out = []
    for i in range(count):
        s = sub
        if eof_last and i == count - 1:
            s = (sub[0], sub[1], sub[2] | SUB_EOR | SUB_EOF, sub[3])
        out.append(Sector(data[i * size:(i + 1) * size], s, form))
    return out


def build_filesystem(root, volume_id):
    """Lays out the volume and returns its sectors from LBA 0."""
    dirs = directories_bfs(root)
    for i, d in enumerate(dirs):
        d.number = i + 1
    # Directory sizes depend only on names, so they are known before any LBA.
    for d in dirs:
        d.size = len(pack_records(dir_records(d)))
    pt_size = len(path_table(dirs, False))
    pt_sectors = max(1, -(-pt_size // SECTOR))
    lba = 18 + 4 * pt_sectors
    for d in dirs:
        d.lba = lba
        lba += d.size // SECTOR
    files = []
    for d in dirs:
        for c in d.sorted_children():
            if c.is_dir:
                continue
            files.append(c)
            if c.xa:
                c.sectors = -(-len(c.data) // FORM2_DATA)
                c.size = c.sectors * SECTOR
            else:
                c.sectors = -(-len(c.data) // SECTOR)
                c.size = len(c.data)
            c.lba = lba if c.sectors else 0
            lba += c.sectors
    total = lba

    pvd = bytearray(SECTOR)
    pvd[0] = 1
    pvd[1:6] = b"CD001"
    pvd[6] = 1
    pvd[8:40] = padded("PLAYSTATION", 32)
    pvd[40:72] = padded(volume_id, 32)
    pvd[80:88] = both32(total)
    pvd[120:124] = both16(1)
    pvd[124:128] = both16(1)
    pvd[128:132] = both16(SECTOR)
    pvd[132:140] = both32(pt_size)
    l_table, m_table = 18, 18 + 2 * pt_sectors
    struct.pack_into("<II", pvd, 140, l_table, l_table + pt_sectors)
    struct.pack_into(">II", pvd, 148, m_table, m_table + pt_sectors)
    root_rec = bytearray(dir_record(b"\x00", root.lba, root.size, True, ATTR_DIR)[:34])
    root_rec[0] = 34
    pvd[156:190] = root_rec
    pvd[190:318] = padded("", 128)
    pvd[318:446] = padded("", 128)
    pvd[446:574] = padded("", 128)
    pvd[574:702] = padded("PLAYSTATION", 128)
    pvd[702:813] = padded("", 111)
    pvd[813:830] = DATE17
    pvd[830:847] = EMPTY_DATE17
    pvd[847:864] = EMPTY_DATE17
    pvd[864:881] = EMPTY_DATE17
    pvd[881] = 1
    pvd[0x400:0x408] = b"CD-XA001"

    term = bytearray(SECTOR)
    term[0] = 0xFF
    term[1:6] = b"CD001"
    term[6] = 1

    sectors = [Sector(b"", form=1) for _ in range(12)] + [Sector(b"", form=2) for _ in range(4)]
    sectors.append(Sector(bytes(pvd), (0, 0, SUB_DATA | SUB_EOR, 0)))
    sectors.append(Sector(bytes(term), (0, 0, SUB_DATA | SUB_EOR | SUB_EOF, 0)))
    for table in (path_table(dirs, False), path_table(dirs, False), path_table(dirs, True), path_table(dirs, True)):
        body = chunk_sectors(table, SECTOR, (0, 0, SUB_DATA, 0), 1, True)
        sectors += body + [Sector(b"") for _ in range(pt_sectors - len(body))]
    for d in dirs:
        sectors += chunk_sectors(pack_records(dir_records(d)), SECTOR, (0, 0, SUB_DATA, 0), 1, True)
    for f in files:
        if f.xa:
            file_no, channel, coding, submode = f.xa
            sectors += chunk_sectors(f.data, FORM2_DATA, (file_no, channel, submode, coding), 2, False)
        else:
            sectors += chunk_sectors(f.data, SECTOR, (0, 0, SUB_DATA, 0), 1, True)
    assert len(sectors) == total
    return sectors


# ---- command line ----------------------------------------------------------------

def add_node(root, disc_path, is_dir):
    parts = [p for p in disc_path.split("/") if p]
    if not parts:
        sys.exit(f"mkdisc: empty disc path '{disc_path}'")
    d = root
    for part in parts[:-1]:
        c = d.children.get(part)
        if c is None:
            c = d.children[part] = Node(part, d, True)
        elif not c.is_dir:
            sys.exit(f"mkdisc: '{part}' in '{disc_path}' is already a file")
        d = c
    name = parts[-1]
    if name in d.children:
        if is_dir and d.children[name].is_dir:
            return d.children[name]
        sys.exit(f"mkdisc: '{disc_path}' is given twice")
    node = d.children[name] = Node(name, d, is_dir)
    return node


def split_spec(spec, option):
    if "=" not in spec:
        sys.exit(f"mkdisc: {option} wants DISC_PATH=HOST_FILE, got '{spec}'")
    disc, host = spec.split("=", 1)
    return disc, host


def read_host(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError as e:
        sys.exit(f"mkdisc: {path}: {e.strerror}")


def parse_xa(spec):
    disc, rest = split_spec(spec, "--xa")
    host, *opts = rest.split(",")
    values = {"file": 1, "channel": 0, "coding": 0x01, "submode": 0x64}
    for opt in opts:
        key, _, value = opt.partition("=")
        if key not in values or not value:
            sys.exit(f"mkdisc: unknown --xa option '{opt}' (file=, channel=, coding=, submode=)")
        values[key] = int(value, 0) & 0xFF
    return disc, host, (values["file"], values["channel"], values["coding"], values["submode"])


def read_cdda(path):
    if path.lower().endswith(".wav"):
        try:
            with wave.open(path, "rb") as w:
                if w.getnchannels() != 2 or w.getsampwidth() != 2 or w.getframerate() != 44100:
                    sys.exit(f"mkdisc: {path}: CD audio must be 16-bit stereo at 44,100 Hz")
                pcm = w.readframes(w.getnframes())
        except (OSError, wave.Error) as e:
            sys.exit(f"mkdisc: {path}: {e}")
    else:
        pcm = read_host(path)
    return pcm + bytes(-len(pcm) % RAW)


def cue_time(frames):
    m, s, f = msf(frames)
    return f"{m:02d}:{s:02d}:{f:02d}"


def write_file(path, chunks):
    with open(path, "wb") as f:
        for c in chunks:
            f.write(c)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 epilog=__doc__.split("\n", 2)[2],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("-o", "--output", required=True, help="game.cue, game.iso or game.bin")
    ap.add_argument("--volume-id", default="TOLVANE", help="volume identifier (default TOLVANE)")
    ap.add_argument("--file", action="append", default=[], metavar="DISC=HOST", help="add a file (Form 1)")
    ap.add_argument("--dir", action="append", default=[], metavar="DISC", help="add an empty directory")
    ap.add_argument("--xa", action="append", default=[], metavar="DISC=HOST[,opt=N...]",
                    help="add a file of XA Form 2 sectors")
    ap.add_argument("--boot", metavar="NAME", help="write SYSTEM.CNF booting cdrom:\\NAME;1")
    ap.add_argument("--iso", metavar="HOST", help="take the data track from a 2,048-byte-sector image")
    ap.add_argument("--min-sectors", type=int, default=0, help="pad the data track with empty sectors")
    ap.add_argument("--cdda", action="append", default=[], metavar="HOST", help="append a CD-DA track")
    ap.add_argument("--pregap", type=int, default=150, help="silent INDEX 00 sectors before audio tracks")
    ap.add_argument("--split", action="store_true", help="one BIN file per track")
    args = ap.parse_args()

    out = args.output
    ext = os.path.splitext(out)[1].lower()
    if args.iso and (args.file or args.dir or args.xa or args.boot):
        sys.exit("mkdisc: --iso replaces the file system; --file, --dir, --xa and --boot do not apply")
    if ext != ".cue" and (args.cdda or args.split):
        sys.exit("mkdisc: CD-DA tracks and --split need a .cue output")
    if ext == ".iso" and args.xa:
        sys.exit("mkdisc: XA files need raw sectors: write a .cue or .bin")
    if args.pregap < 0:
        sys.exit("mkdisc: --pregap must not be negative")

    if args.iso:
        image = read_host(args.iso)
        image += bytes(-len(image) % SECTOR)
        sectors = [Sector(image[i:i + SECTOR]) for i in range(0, len(image), SECTOR)]
    else:
        root = Node("", None, True)
        for spec in args.dir:
            add_node(root, spec, True)
        for spec in args.file:
            disc, host = split_spec(spec, "--file")
            add_node(root, disc, False).data = read_host(host)
        for spec in args.xa:
            disc, host, xa = parse_xa(spec)
            node = add_node(root, disc, False)
            node.data = read_host(host)
            node.xa = xa
        if args.boot:
            cnf = f"BOOT = cdrom:\\{args.boot};1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n"
            if "SYSTEM.CNF" not in root.children:
                add_node(root, "SYSTEM.CNF", False).data = cnf.encode("ascii")
        sectors = build_filesystem(root, args.volume_id)
    while len(sectors) < args.min_sectors:
        sectors.append(Sector(b""))

    if ext == ".iso":
        write_file(out, (s.data.ljust(SECTOR, b"\0")[:SECTOR] if s.form == 1 else bytes(SECTOR) for s in sectors))
        return

    data_track = (encode_mode2(lba, s.sub, s.data, s.form) for lba, s in enumerate(sectors))
    if ext != ".cue":
        write_file(out, data_track)
        return

    out_dir, cue_name = os.path.split(out)
    stem = os.path.splitext(cue_name)[0]
    audio = [read_cdda(path) for path in args.cdda]
    lines = []
    if args.split:
        names = [f"{stem} (Track {n:02d}).bin" for n in range(1, len(audio) + 2)]
        write_file(os.path.join(out_dir, names[0]), data_track)
        lines += [f'FILE "{names[0]}" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"]
        for n, pcm in enumerate(audio, start=2):
            write_file(os.path.join(out_dir, names[n - 1]), (bytes(args.pregap * RAW), pcm))
            lines += [f'FILE "{names[n - 1]}" BINARY', f"  TRACK {n:02d} AUDIO"]
            if args.pregap:
                lines.append("    INDEX 00 00:00:00")
            lines.append(f"    INDEX 01 {cue_time(args.pregap)}")
    else:
        bin_name = stem + ".bin"
        position = len(sectors)
        lines += [f'FILE "{bin_name}" BINARY', "  TRACK 01 MODE2/2352", "    INDEX 01 00:00:00"]
        chunks = [data_track]
        for n, pcm in enumerate(audio, start=2):
            lines.append(f"  TRACK {n:02d} AUDIO")
            if args.pregap:
                lines.append(f"    INDEX 00 {cue_time(position)}")
            position += args.pregap
            lines.append(f"    INDEX 01 {cue_time(position)}")
            position += len(pcm) // RAW
            chunks.append([bytes(args.pregap * RAW), pcm])
        with open(os.path.join(out_dir, bin_name), "wb") as f:
            for c in chunks:
                for part in c:
                    f.write(part)
    with open(out, "w", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
