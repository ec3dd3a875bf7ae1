#!/usr/bin/env python3
"""Draws the window icon: a dark rounded square holding a black pill with an orange-to-red rim,
a small orange dot at its left end and a grey bar beside it. Writes straight RGBA at any size;
the PNGs beside it are made from this with ImageMagick:

    python3 draw_icon.py 32 > icon-32x32.rgba
    convert -size 32x32 -depth 8 rgba:icon-32x32.rgba 32x32.png
"""
import sys

def rounded_rect(px, py, x, y, w, h, r):
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r and x <= px <= x + w and y <= py <= y + h

def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))

def shade(px, py):
    """Colour (r, g, b) and coverage 0/1 of one sample in the 32-unit design."""
    if not rounded_rect(px, py, 0, 0, 32, 32, 7):
        return (0, 0, 0), 0
    if rounded_rect(px, py, 13, 15, 11, 2, 1):
        return (0x8e, 0x8e, 0x93), 1
    if (px - 9) ** 2 + (py - 16) ** 2 <= 4:
        return (0xff, 0x9f, 0x0a), 1
    if rounded_rect(px, py, 4.5, 11.5, 23, 9, 4.5):
        return (0, 0, 0), 1
    if rounded_rect(px, py, 3, 10, 26, 12, 6):
        return mix((0xff, 0x9f, 0x0a), (0xff, 0x3b, 0x30), (px - 3) / 26), 1
    return (0x1c, 0x1c, 0x1e), 1

def draw(size, samples=4):
    out = bytearray()
    scale = 32 / size
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(samples):
                for sx in range(samples):
                    c, a = shade((x + (sx + 0.5) / samples) * scale, (y + (sy + 0.5) / samples) * scale)
                    if a:
                        cover += 1
                        for i in range(3):
                            acc[i] += c[i]
            n = samples * samples
            if cover:
                out += bytes(round(acc[i] / cover) for i in range(3))
            else:
                out += bytes(3)
            out.append(round(255 * cover / n))
    return bytes(out)

if __name__ == "__main__":
    sys.stdout.buffer.write(draw(int(sys.argv[1]) if len(sys.argv) > 1 else 32))
