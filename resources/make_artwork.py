#!/usr/bin/env python3
"""Draws the program's logos and the combo/spin box arrows as PNGs (run from resources/)."""
import struct
import zlib


def png(path, w, h, pixel):
    """pixel(x, y) -> (r, g, b, a); sampled 4x4 per pixel for smooth edges."""
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0, 0, 0, 0]
            for sy in range(4):
                for sx in range(4):
                    r, g, b, a = pixel(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)
                    acc[0] += r * a; acc[1] += g * a; acc[2] += b * a; acc[3] += a
            a = acc[3]
            rows += bytes([round(acc[0] / a) if a else 0, round(acc[1] / a) if a else 0,
                           round(acc[2] / a) if a else 0, round(a / 16)])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)


def triangle(size, up):
    """A filled triangle pointing up or down in the middle of a size x size square."""
    def pixel(x, y):
        u, v = x / size, y / size
        if up:
            v = 1 - v
        # apex at the bottom (v = 0.68), base at v = 0.32, half width 0.3
        if 0.32 <= v <= 0.68 and abs(u - 0.5) <= 0.3 * (0.68 - v) / 0.36:
            return (40, 40, 40, 255)
        return CLEAR
    return pixel


def rounded(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def app_logo(x, y):
    # Two offset frames, the second in front: one raw file, two pictures.
    if rounded(x, y, 44, 14, 118, 76, 8):
        inner = rounded(x, y, 52, 22, 110, 68, 4)
        return (235, 140, 30, 255) if not inner else (250, 215, 160, 255)
    if rounded(x, y, 9, 14, 83, 76, 8):
        inner = rounded(x, y, 17, 22, 75, 68, 4)
        return (30, 90, 170, 255) if not inner else (170, 200, 235, 255)
    return CLEAR


def maker_logo(x, y):
    d = ((x - 45) ** 2 + (y - 45) ** 2) ** 0.5
    if d <= 40:
        return (255, 255, 255, 255) if 22 <= d <= 28 else (20, 70, 160, 255)
    return CLEAR


if __name__ == "__main__":
    for size, tag in ((24, ""), (16, "-small")):
        png(f"svg/download-arrow{tag}.png", size, size, triangle(size, False))
        png(f"svg/down-arrow{tag}.png", size, size, triangle(size, False))
        png(f"svg/up-arrow{tag}.png", size, size, triangle(size, True))
    png("logo/2to1_90px.png", 127, 90, app_logo)
    png("logo/2to1_256_about.png", 256, 181, lambda x, y: app_logo(x * 127 / 256, y * 90 / 181))
    png("logo/Korvel_Blue_w90px.png", 90, 90, maker_logo)
