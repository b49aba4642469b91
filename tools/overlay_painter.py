#!/usr/bin/env python3
"""Reference painter for the settings overlay's software renderer, used by tests.

Paints one overlay frame from a scene description (JSON) into a raw frame buffer
of 0xAARRGGBB pixels, written independently of the renderer from the overlay's
layout numbers, palettes and glyph table; the test compares the renderer's
buffer with this one byte for byte. It also writes a PNG of each frame to look at.

    overlay_painter.py SCENES.json OUTDIR

SCENES.json is a list of {"name": NAME, "scene": SCENE}; each frame goes to
OUTDIR/NAME.raw and OUTDIR/NAME.png. Scene keys: width, height, pitch (bytes), system_id, title, subtitle,
in_section, current, rows (list of {"text", "value", "enabled"}; "value" is
absent for section rows), footer, toast. The buffer starts with byte k =
(k * 131 + 7) % 251, the pattern the test fills its own buffer with.
"""
import functools
import json
import os
import re
import struct
import sys
import zlib

FONT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ui", "mirel_runtime_ui_font.inc")

FALLBACK = 0x100420A2E
GIVEN = {"A": 0x4631FC62E, "0": 0x3A39ACE2E, "?": 0x10041062E, "_": 0x7C0000000, " ": 0}
FALLBACK_CHARS = "\"$&*;@\\^"

PALETTES = {  # panel, accent, separator, highlight, dim, bright
    "default": (0x131A28, 0x9A5CFF, 0x2B3550, 0x242F46, 0x8690A8, 0xEBEDF6),
    "ps": (0x121725, 0x2D7CFF, 0x283147, 0x202C45, 0x7D89A2, 0xE8EBF5),
    "gba": (0x17152A, 0x766CF0, 0x342F52, 0x292545, 0x8582A4, 0xEBEAF4),
    "gbc": (0x1A121D, 0x9A5CFF, 0x3B2943, 0x2D1F34, 0x97899E, 0xEEEAF0),
    "gb": (0x141A0F, 0x9A5CFF, 0x2D381F, 0x232C18, 0x8A9279, 0xE9ECDF),
    "genesis": (0x111725, 0x16A1E6, 0x25344B, 0x1F2C43, 0x7E8AA3, 0xE9ECF5),
    "nds": (0x13151A, 0x5392EC, 0x343B44, 0x212A30, 0x8E97A2, 0xEBEFF4),
    "n64": (0x181A1D, 0x3473DF, 0x34363B, 0x2C2E34, 0x898E97, 0xECEDF0),
    "nes": (0x181B1E, 0xE43127, 0x33373C, 0x2C2F36, 0x898E95, 0xEBEBED),
}


def load_font():
    glyphs = {}
    pattern = re.compile(r"MIREL_GLYPH\('(\\.|.)',((?:\s*\"[.#]{5}\",?){7})\)")
    with open(FONT_FILE, encoding="ascii") as f:
        for line in f:
            m = pattern.match(line.strip())
            if not m:
                continue
            ch = m.group(1)[-1]
            rows = re.findall(r"\"([.#]{5})\"", m.group(2))
            bits = 0
            for r, row in enumerate(rows):
                for col, cell in enumerate(row):
                    if cell == "#":
                        bits |= 1 << (5 * r + 4 - col)
            glyphs[ch] = bits
    if sorted(map(ord, glyphs)) != list(range(32, 96)):
        raise SystemExit("font table must hold characters 32..95")
    for ch, bits in GIVEN.items():
        if glyphs[ch] != bits:
            raise SystemExit("glyph %r is 0x%X, must be 0x%X" % (ch, glyphs[ch], bits))
    for ch in FALLBACK_CHARS:
        if glyphs[ch] != FALLBACK:
            raise SystemExit("glyph %r must be the fallback" % ch)
    return glyphs


def palette(system_id):
    i = (system_id or "").upper()
    if not system_id:
        return PALETTES["default"]
    for prefix, name in (("PS", "ps"), ("GBA", "gba"), ("GBC", "gbc"), ("GB", "gb"), ("GE", "genesis"),
                         ("NDS", "nds"), ("N64", "n64"), ("NES", "nes")):
        if i.startswith(prefix):
            return PALETTES[name]
    return PALETTES["default"]


@functools.lru_cache(maxsize=None)
def blend_tables(rgb, alpha):
    """For the blue, green and red bytes (memory order): old byte -> new byte."""
    src = (rgb & 255, (rgb >> 8) & 255, (rgb >> 16) & 255)
    return [bytes((alpha * c + (255 - alpha) * old) // 255 for old in range(256)) for c in src]


class Frame:
    def __init__(self, width, height, pitch):
        self.w, self.h, self.pitch = width, height, pitch
        self.buf = bytearray((k * 131 + 7) % 251 for k in range(pitch * height))

    def _span(self, x, y, w, h):
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, self.w), min(y + h, self.h)
        return x0, y0, x1, y1

    def rect(self, x, y, w, h, rgb, alpha=255):
        """Opaque at alpha 255; otherwise each colour byte becomes
        (alpha * colour + (255 - alpha) * old) // 255. The alpha byte becomes 255."""
        x0, y0, x1, y1 = self._span(x, y, w, h)
        if x0 >= x1 or y0 >= y1:
            return
        luts = blend_tables(rgb, alpha)
        n = x1 - x0
        for yy in range(y0, y1):
            o = yy * self.pitch + x0 * 4
            seg = self.buf[o:o + 4 * n]
            for k in range(3):
                seg[k::4] = seg[k::4].translate(luts[k])
            seg[3::4] = b"\xff" * n
            self.buf[o:o + 4 * n] = seg


def text_width(text, s):
    return 6 * s * sum(1 for b in text.encode("utf-8") if b < 128)


def draw_text(frame, glyphs, x, y, s, rgb, limit, text):
    for b in text.encode("utf-8"):
        if b >= 128:
            continue
        if x + 5 * s > limit:
            return
        ch = chr(b)
        if "a" <= ch <= "z":
            ch = ch.upper()
        bits = glyphs[ch] if 32 <= ord(ch) <= 95 else FALLBACK
        for r in range(7):
            for col in range(5):
                if bits >> (5 * r + 4 - col) & 1:
                    frame.rect(x + col * s, y + r * s, s, s, rgb)
        x += 6 * s


def paint(scene, glyphs):
    w, h = scene["width"], scene["height"]
    f = Frame(w, h, scene["pitch"])
    panel, accent, separator, highlight, dim, bright = palette(scene.get("system_id"))
    s = 1 if h < 224 else h // 224
    W = min(244 * s, w - 12 * s)
    X = (w - W) // 2  # W <= w - 12 s, so never negative
    f.rect(0, 0, w, h, 0x000000, 130)
    f.rect(X, 6 * s, W, h - 12 * s, panel, 238)
    f.rect(X, 6 * s, W, s, accent)
    f.rect(X, h - 7 * s, W, s, accent)
    f.rect(X, 6 * s, s, h - 12 * s, accent)
    f.rect(X + W - s, 6 * s, s, h - 12 * s, accent)

    L, R = X + 8 * s, X + W - 8 * s
    title = scene.get("title") or "Settings"
    draw_text(f, glyphs, L, 14 * s, s, accent, R, title)
    d = 0
    sub = scene.get("subtitle") or ""
    if sub:
        if text_width(title, s) + text_width(sub, s) + 4 * s > W - 16 * s:
            d = 10 * s
        draw_text(f, glyphs, max(L, R - text_width(sub, s)), 14 * s + d, s, dim, R, sub)
    f.rect(L, 30 * s + d, W - 16 * s, s, separator)

    T, B = 38 * s + d, h - 34 * s
    V = max(1, (B - T) // (15 * s))
    rows, cur = scene["rows"], scene["current"]
    first = 0 if cur < V else cur - V + 1
    for i in range(first, min(len(rows), first + V)):
        y = T + (i - first) * 15 * s
        row = rows[i]
        if i == cur:
            f.rect(X + 4 * s, y - 3 * s, W - 8 * s, 15 * s, highlight)
        if "value" not in row:
            draw_text(f, glyphs, L, y, s, bright if i == cur else dim, R - 12 * s, row["text"])
            draw_text(f, glyphs, R - 5 * s, y, s, accent if i == cur else dim, R, ">")
            continue
        vx = R - text_width(row["value"], s)
        lit = i == cur and row.get("enabled", True)
        draw_text(f, glyphs, L, y, s, bright if lit else dim, vx - 8 * s, row["text"])
        draw_text(f, glyphs, vx, y, s, accent if lit else dim, R, row["value"])

    f.rect(L, h - 38 * s, W - 16 * s, s, separator)
    draw_text(f, glyphs, L, h - 31 * s, s, dim, R, scene["footer"])
    toast = scene.get("toast") or ""
    if toast:
        draw_text(f, glyphs, R - text_width(toast, s), h - 18 * s, s, accent, R, toast)
    return f


def write_png(frame, path):
    raw = bytearray()
    for y in range(frame.h):
        row = frame.buf[y * frame.pitch:y * frame.pitch + frame.w * 4]
        rgb = bytearray(frame.w * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        raw += b"\x00" + rgb

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", frame.w, frame.h, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    with open(sys.argv[1], encoding="utf-8") as f:
        scenes = json.load(f)
    glyphs = load_font()
    for entry in scenes:
        frame = paint(entry["scene"], glyphs)
        base = os.path.join(sys.argv[2], entry["name"])
        with open(base + ".raw", "wb") as out:
            out.write(frame.buf)
        write_png(frame, base + ".png")


if __name__ == "__main__":
    main()
