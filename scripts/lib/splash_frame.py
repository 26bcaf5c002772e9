#!/usr/bin/env python3
"""Checks a screenshot of the launcher's splash window on an otherwise black screen.

    splash_frame.py SCREEN.ppm BACKGROUND.bmp OUT.png [--keep] [--dpi DPI]

SCREEN.ppm is the whole screen (binary PPM, as `import -window root ppm:FILE` writes it). The
window is the box of non-black pixels; it must have the size of its background picture
BACKGROUND.bmp, and its progress bar (24 pixels from the left and right edges, 18 to 13 from
the bottom: a one-pixel frame in the bar's background colour around the bar) must show the bar
colour from its left end, then the background colour, with the picture around it. The frame
check of the window's own tests (tests/win/launcher_wnd_pixels_test.cpp) checks the same
geometry on a 600 by 300 picture. With --dpi (default 96) the window, the bar's margins and
height are expected scaled by DPI / 96, each rounded as the launcher rounds (halves up), the
bar's frame still one pixel. On success writes the screen as OUT.png and exits 0; exits 1
with the reason when the picture does not show that (yet), 2 when the file cannot be read.
--keep writes OUT.png in any case (the last picture of a failed check).
"""
import struct
import sys
import zlib

BAR = (0xFF, 0x43, 0x43)
BAR_BACK = (0x41, 0x41, 0x41)
BAR_MARGIN, BAR_TOP_FROM_BOTTOM, BAR_HEIGHT = 24, 18, 5


def bitmap_size(path):
    header = open(path, "rb").read(26)
    if len(header) < 26 or header[:2] != b"BM":
        raise ValueError("%s is not a bitmap" % path)
    width, height = struct.unpack("<ii", header[18:26])
    return width, abs(height)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or int(fields[3]) != 255:
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[at + 1:at + 1 + width * height * 3]


def write_png(path, width, height, rgb):
    raw = b"".join(b"\0" + rgb[y * width * 3:(y + 1) * width * 3] for y in range(height))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        out.write(chunk(b"IEND", b""))


def scaled(length, dpi):
    return (length * dpi + 48) // 96


def check(width, height, rgb, expected, dpi=96):
    WIDTH, HEIGHT = (scaled(v, dpi) for v in expected)
    FRAME_LEFT, FRAME_TOP = scaled(BAR_MARGIN, dpi), HEIGHT - scaled(BAR_TOP_FROM_BOTTOM, dpi)
    FRAME_RIGHT = WIDTH - FRAME_LEFT  # exclusive
    FRAME_BOTTOM = FRAME_TOP + scaled(BAR_HEIGHT, dpi)  # exclusive
    INSIDE = FRAME_RIGHT - FRAME_LEFT - 2
    rows = [y for y in range(height) if rgb[y * width * 3:(y + 1) * width * 3].strip(b"\0")]
    if not rows:
        return None, "no window on the screen"
    top, bottom = rows[0], rows[-1] + 1
    left, right = width, 0
    for y in rows:
        line = rgb[y * width * 3:(y + 1) * width * 3]
        first = (len(line) - len(line.lstrip(b"\0"))) // 3
        last = (len(line.rstrip(b"\0")) + 2) // 3
        left, right = min(left, first), max(right, last)
    origin = (left, top)
    if (right - left, bottom - top) != (WIDTH, HEIGHT):
        return origin, "the window is %dx%d at %d,%d, not %dx%d" % (
            right - left, bottom - top, left, top, WIDTH, HEIGHT)

    def at(x, y):
        i = ((top + y) * width + left + x) * 3
        return tuple(rgb[i:i + 3])

    middle = (FRAME_TOP + FRAME_BOTTOM - 1) // 2
    for x, y in ((FRAME_LEFT, middle), (FRAME_RIGHT - 1, middle), (100, FRAME_TOP),
                 (100, FRAME_BOTTOM - 1)):
        if at(x, y) != BAR_BACK:
            return origin, "the bar's frame at %d,%d is %02x%02x%02x" % ((x, y) + at(x, y))
    for x, y in ((FRAME_LEFT - 1, middle), (FRAME_RIGHT, middle), (100, FRAME_TOP - 1),
                 (100, FRAME_BOTTOM)):
        if at(x, y) in (BAR, BAR_BACK):
            return origin, "the bar's colours reach %d,%d, outside its frame" % (x, y)
    filled = 0
    while filled < INSIDE and at(FRAME_LEFT + 1 + filled, middle) == BAR:
        filled += 1
    if filled == 0:
        return origin, "the bar shows no progress yet"
    for x in range(FRAME_LEFT + 1 + filled, FRAME_RIGHT - 1):
        if at(x, middle) != BAR_BACK:
            return origin, "the bar at %d,%d is neither filled nor empty" % (x, middle)
    return origin, "ok: %dx%d at %d,%d, the bar filled %d of %d" % (
        WIDTH, HEIGHT, left, top, filled, INSIDE)


def main():
    try:
        width, height, rgb = read_ppm(sys.argv[1])
        expected = bitmap_size(sys.argv[2])
    except (OSError, ValueError, IndexError) as e:
        print("cannot read the screenshot or the picture: %s" % e)
        return 2
    dpi = 96
    if "--dpi" in sys.argv[4:]:
        dpi = int(sys.argv[sys.argv.index("--dpi") + 1])
    _, verdict = check(width, height, rgb, expected, dpi)
    print(verdict)
    ok = verdict.startswith("ok")
    if ok or "--keep" in sys.argv[4:]:
        write_png(sys.argv[3], width, height, rgb)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
