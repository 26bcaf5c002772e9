#!/usr/bin/env python3
"""Prints the target and the working folder of a Windows shortcut (.lnk), one per line.

The shell link format: a 76-byte header whose flags say which parts follow, an optional
item id list, an optional link info block (its local base path is the target), then the
optional strings (name, relative path, working folder, arguments, icon), counted UTF-16 when
the unicode flag is set.

Usage: lnk_target.py FILE.lnk
"""
import struct
import sys

HAS_ID_LIST, HAS_LINK_INFO, HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR = 1, 2, 4, 8, 16
HAS_ARGUMENTS, HAS_ICON, IS_UNICODE = 32, 64, 128


def c_string(data, at, wide):
    if wide:
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        return data[at:end].decode("utf-16-le")
    return data[at:data.index(b"\0", at)].decode("mbcs" if sys.platform == "win32" else "latin-1")


def parse(data):
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 76
    if flags & HAS_ID_LIST:
        at += 2 + struct.unpack_from("<H", data, at)[0]
    target = ""
    if flags & HAS_LINK_INFO:
        size, header, info_flags, _volume, base = struct.unpack_from("<IIIII", data, at)
        if info_flags & 1:
            if header >= 0x24:
                wide_base = struct.unpack_from("<I", data, at + 0x1C)[0]
                target = c_string(data, at + wide_base, True)
            else:
                target = c_string(data, at + base, False)
        at += size
    strings = {}
    for flag in (HAS_NAME, HAS_RELATIVE_PATH, HAS_WORKING_DIR, HAS_ARGUMENTS, HAS_ICON):
        if flags & flag:
            count = struct.unpack_from("<H", data, at)[0]
            at += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[at:at + count * width]
            strings[flag] = raw.decode("utf-16-le" if width == 2 else "latin-1")
            at += count * width
    return target, strings.get(HAS_WORKING_DIR, "")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    target, working = parse(open(sys.argv[1], "rb").read())
    print(target)
    print(working)


if __name__ == "__main__":
    main()
