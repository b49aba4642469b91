#!/usr/bin/env python3
"""Draw the launcher's pictures as TGA files (our own simple shapes, no outside art).

    mkassets.py --out DIR

Writes into DIR:
  pad.tga                       24-bit, the pad on a flat backdrop colour (the launcher keys it out)
  pad_analog.tga, pad_digital.tga   32-bit with alpha: the pad with its sticks or its d-pad lit
  brand_psx.tga, brand_mark.tga     32-bit: geometric marks for the header
  verdict_ok.tga, verdict_warn.tga, verdict_bad.tga, verdict_none.tga   32-bit round badges
  memcard.tga                   32-bit: a memory card

Shapes are signed-distance functions with one pixel of anti-aliasing, each
evaluated only inside its bounding box. Standard library only.
"""
import argparse
import math
import os
import struct
import sys


class Canvas:
    """RGBA floats (0..1), rows top to bottom."""

    def __init__(self, w, h, background=(0.0, 0.0, 0.0, 0.0)):
        self.w, self.h = w, h
        self.px = [list(background) for _ in range(w * h)]

    def blend(self, x, y, color, cover):
        a = color[3] * cover
        if a <= 0.0:
            return
        p = self.px[y * self.w + x]
        out_a = a + p[3] * (1.0 - a)
        for i in range(3):
            p[i] = (color[i] * a + p[i] * p[3] * (1.0 - a)) / out_a if out_a > 0 else 0.0
        p[3] = out_a

    def fill(self, sdf, box, color):
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 2), min(self.h, int(math.ceil(y1)) + 2)
        for y in range(y0, y1):
            for x in range(x0, x1):
                d = sdf(x + 0.5, y + 0.5)
                cover = 0.5 - d
                if cover > 0.0:
                    self.blend(x, y, color, min(1.0, cover))

    def tga(self, path, alpha):
        """Uncompressed true-colour TGA, top-left origin; 24-bit drops alpha."""
        bpp = 32 if alpha else 24
        header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, self.w, self.h, bpp, 0x20 | (8 if alpha else 0))
        body = bytearray()
        for p in self.px:
            r, g, b, a = (min(255, max(0, int(round(c * 255)))) for c in p)
            body += bytes((b, g, r, a) if alpha else (b, g, r))
        tmp = path + '.tmp'
        with open(tmp, 'wb') as f:
            f.write(header + bytes(body))
        os.replace(tmp, path)


# ---- shapes: (sdf, bounding box) -------------------------------------------------

def round_rect(cx, cy, w, h, r):
    hw, hh = w / 2.0, h / 2.0

    def sdf(x, y):
        qx, qy = abs(x - cx) - hw + r, abs(y - cy) - hh + r
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - r
    return sdf, (cx - hw, cy - hh, cx + hw, cy + hh)


def circle(cx, cy, r):
    return (lambda x, y: math.hypot(x - cx, y - cy) - r), (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    return (lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2.0), \
        (cx - r - width, cy - r - width, cx + r + width, cy + r + width)


def capsule(ax, ay, bx, by, r):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy or 1.0

    def sdf(x, y):
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - r
    return sdf, (min(ax, bx) - r, min(ay, by) - r, max(ax, bx) + r, max(ay, by) + r)


def union(*shapes):
    box = (min(s[1][0] for s in shapes), min(s[1][1] for s in shapes),
           max(s[1][2] for s in shapes), max(s[1][3] for s in shapes))
    return (lambda x, y: min(s[0](x, y) for s in shapes)), box


def rgb(hex_text, a=1.0):
    v = int(hex_text, 16)
    return ((v >> 16 & 255) / 255.0, (v >> 8 & 255) / 255.0, (v & 255) / 255.0, a)


# ---- pictures ------------------------------------------------------------------------

PAD_BACKDROP = rgb('121826')
BODY, BODY_EDGE = rgb('c9ced8'), rgb('8e96a6')
DARK, KEY = rgb('2b3140'), rgb('5b6475')
LIT = rgb('2e7dff')


def draw_pad(c, lit=None):
    w, h = c.w, c.h
    cx, cy = w / 2.0, h * 0.46
    # Shoulder buttons behind the body.
    for side in (-1, 1):
        c.fill(*round_rect(cx + side * w * 0.27, h * 0.17, w * 0.2, h * 0.1, h * 0.04), DARK)
    body = union(round_rect(cx, cy, w * 0.62, h * 0.42, h * 0.16),
                 capsule(cx - w * 0.27, cy, cx - w * 0.33, h * 0.80, h * 0.15),
                 capsule(cx + w * 0.27, cy, cx + w * 0.33, h * 0.80, h * 0.15))
    c.fill(body[0], body[1], BODY_EDGE)
    inner = union(round_rect(cx, cy, w * 0.62 - 6, h * 0.42 - 6, h * 0.16 - 3),
                  capsule(cx - w * 0.27, cy, cx - w * 0.33, h * 0.80, h * 0.15 - 3),
                  capsule(cx + w * 0.27, cy, cx + w * 0.33, h * 0.80, h * 0.15 - 3))
    c.fill(inner[0], inner[1], BODY)
    # D-pad on the left: a plus of two rounded bars.
    dx, dy, arm = cx - w * 0.27, cy - h * 0.02, h * 0.085
    dcol = LIT if lit == 'digital' else DARK
    c.fill(*round_rect(dx, dy, arm * 2.9, arm, arm * 0.2), dcol)
    c.fill(*round_rect(dx, dy, arm, arm * 2.9, arm * 0.2), dcol)
    # Four face buttons on the right, plain dots.
    fx, fy, step, rr = cx + w * 0.27, cy - h * 0.02, h * 0.09, h * 0.042
    for ox, oy in ((0, -1), (1, 0), (0, 1), (-1, 0)):
        c.fill(*circle(fx + ox * step, fy + oy * step, rr), DARK)
    # Select and start.
    for side in (-1, 1):
        c.fill(*capsule(cx + side * w * 0.05 - 8, cy - h * 0.06, cx + side * w * 0.05 + 8, cy - h * 0.06, 4), KEY)
    # Two sticks.
    scol = LIT if lit == 'analog' else DARK
    for side in (-1, 1):
        sx, sy = cx + side * w * 0.12, cy + h * 0.14
        c.fill(*circle(sx, sy, h * 0.085), BODY_EDGE)
        c.fill(*circle(sx, sy, h * 0.066), scol)


def draw_brand_psx(c):
    # Three stacked bars leaning right, and a ring: a mark of our own.
    h = c.h
    c.fill(*ring(h * 0.5, h * 0.5, h * 0.34, h * 0.12), rgb('2e7dff'))
    for i, col in enumerate(('e8ecf5', 'a9b6d6', '5d77b8')):
        y = h * (0.30 + 0.2 * i)
        c.fill(*capsule(h * 1.05 + i * h * 0.08, y, c.w - h * 0.12 - (2 - i) * h * 0.08, y, h * 0.07), rgb(col))


def draw_brand_mark(c):
    w, h = c.w, c.h
    c.fill(*round_rect(w / 2.0, h / 2.0, w - 4, h - 4, h * 0.22), rgb('1d2a45'))
    c.fill(*ring(w * 0.36, h / 2.0, h * 0.24, h * 0.09), rgb('2e7dff'))
    c.fill(*circle(w * 0.68, h / 2.0, h * 0.14), rgb('e8ecf5'))


def draw_badge(c, kind):
    s = c.w
    r = s * 0.46
    fills = {'ok': '46e39b', 'warn': 'f5b23c', 'bad': 'e5483d', 'none': '7e8aa3'}
    c.fill(*circle(s / 2.0, s / 2.0, r), rgb(fills[kind]))
    white, t = rgb('ffffff'), s * 0.065
    if kind == 'ok':
        c.fill(*capsule(s * 0.28, s * 0.52, s * 0.44, s * 0.67, t), white)
        c.fill(*capsule(s * 0.44, s * 0.67, s * 0.73, s * 0.36, t), white)
    elif kind == 'warn':
        c.fill(*capsule(s / 2.0, s * 0.27, s / 2.0, s * 0.58, t), white)
        c.fill(*circle(s / 2.0, s * 0.74, t * 1.1), white)
    elif kind == 'bad':
        c.fill(*capsule(s * 0.33, s * 0.33, s * 0.67, s * 0.67, t), white)
        c.fill(*capsule(s * 0.67, s * 0.33, s * 0.33, s * 0.67, t), white)
    else:
        c.fill(*capsule(s * 0.3, s / 2.0, s * 0.7, s / 2.0, t), white)


def draw_memcard(c):
    w, h = c.w, c.h
    c.fill(*round_rect(w / 2.0, h / 2.0, w - 6, h - 6, w * 0.1), rgb('8e96a6'))
    c.fill(*round_rect(w / 2.0, h / 2.0, w - 12, h - 12, w * 0.08), rgb('c9ced8'))
    c.fill(*round_rect(w / 2.0, h * 0.42, w * 0.62, h * 0.36, w * 0.05), rgb('2e7dff'))
    for i in range(6):
        x = w * 0.22 + i * w * 0.112
        c.fill(*round_rect(x, h * 0.83, w * 0.07, h * 0.1, 2), rgb('2b3140'))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--out', required=True, help='folder for the TGA files (created)')
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    out = lambda name: os.path.join(args.out, name)

    def picture(name, w, h, draw, *extra):
        c = Canvas(w, h)
        draw(c, *extra)
        c.tga(out(name), alpha=True)

    pad = Canvas(384, 240, PAD_BACKDROP)
    draw_pad(pad)
    pad.tga(out('pad.tga'), alpha=False)
    for lit in ('analog', 'digital'):
        picture('pad_%s.tga' % lit, 384, 240, draw_pad, lit)
    picture('brand_psx.tga', 192, 64, draw_brand_psx)
    picture('brand_mark.tga', 88, 66, draw_brand_mark)
    for kind in ('ok', 'warn', 'bad', 'none'):
        picture('verdict_%s.tga' % kind, 64, 64, draw_badge, kind)
    picture('memcard.tga', 96, 128, draw_memcard)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
