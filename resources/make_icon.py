#!/usr/bin/env python3
"""Writes the launcher's icon (resources/launcher.ico) at the sizes Windows asks for: 16, 24,
32 and 48 pixels as 32-bit bitmaps, 256 pixels as PNG (the shell's large views and high DPI).
The picture is drawn at each size: a dark blue square with a gold band across its middle.

  resources/make_icon.py [OUT]      default: launcher.ico beside this script
"""
import os
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
DARK = (0x20, 0x50, 0x90, 0xFF)  # RGBA
GOLD = (0x40, 0xC8, 0xE8, 0xFF)


def pixel(size, x, y):
    """The colour at (x, y), y from the top: the band covers rows 12 to 19 and columns 4 to
    27 of 32, scaled."""
    band_top, band_bottom = size * 12 // 32, size * 20 // 32
    band_left, band_right = size * 4 // 32, size * 28 // 32
    inside = band_top <= y < band_bottom and band_left <= x < band_right
    return GOLD if inside else DARK


def bitmap_entry(size):
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(size)):  # bottom-up
        rows.append(b''.join(bytes((p[2], p[1], p[0], p[3]))
                             for p in (pixel(size, x, y) for x in range(size))))
    mask_row = b'\0' * (((size + 31) // 32) * 4)  # all opaque: the alpha channel decides
    return header + b''.join(rows) + mask_row * size


def png_entry(size):
    raw = b''.join(b'\0' + b''.join(bytes(pixel(size, x, y)) for x in range(size))
                   for y in range(size))

    def chunk(kind, data):
        return (struct.pack('>I', len(data)) + kind + data +
                struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), 'launcher.ico')
    images = [png_entry(s) if s >= 256 else bitmap_entry(s) for s in SIZES]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        side = 0 if size >= 256 else size
        directory += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, 'wb') as f:
        f.write(directory + b''.join(images))


if __name__ == '__main__':
    main()
