#!/usr/bin/env python3
"""Draws the control's face picture (60x60) and toolbox bitmap (16x15) as 24-bit BMP files.

Run once when the pictures change; the BMP files are committed and compiled into the library.
"""
import struct


def write_bmp(path, width, height, pixel):
    row_size = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):  # BMP rows run bottom-up
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def reader(scale_w, scale_h):
    """A reader body with a card slot and a card whose magnetic stripe shows."""
    def pixel(x, y):
        u, v = x / scale_w, y / scale_h
        background = (192, 192, 192)
        if 0.08 <= u <= 0.92 and 0.45 <= v <= 0.92:          # reader body
            if 0.12 <= u <= 0.88 and 0.52 <= v <= 0.56:       # slot
                return (32, 32, 32)
            if 0.70 <= u <= 0.80 and 0.70 <= v <= 0.80:       # status light
                return (0, 170, 0)
            return (64, 72, 96)
        if 0.20 <= u <= 0.80 and 0.08 <= v <= 0.54:          # card standing in the slot
            if 0.20 <= u <= 0.80 and 0.16 <= v <= 0.26:       # magnetic stripe
                return (24, 24, 24)
            return (236, 236, 248)
        return background
    return pixel


write_bmp("face.bmp", 60, 60, reader(60.0, 60.0))
write_bmp("toolbox.bmp", 16, 15, reader(16.0, 15.0))
