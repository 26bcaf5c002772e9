#!/usr/bin/env python3
"""Lists the faults written down by Wine's debugger in automatic mode in CTest logs (or any
program output), each with the test it ended and its backtrace, the frames of the build's own
programs and libraries named by addr2line from their debug information. Wine's debugger reads
older DWARF versions only; addr2line reads what the compiler wrote.

    wine_backtrace.py BUILD_DIR LOG...
"""

import os
import re
import shutil
import subprocess
import sys

TEST_LINE = re.compile(r"Test\s+#\d+: (\S+)")
# "  3 0x00401492 in config_tests (+0x1492) (0x0061ff28)" and the like.
FRAME = re.compile(r"^(=>|\s+)\s*(\d+) 0x([0-9a-f]+) (.*?)in (\S+) \(\+0x([0-9a-f]+)\)")
ADDR2LINE = shutil.which("i686-w64-mingw32-addr2line")
OBJDUMP = shutil.which("i686-w64-mingw32-objdump")
CXXFILT = shutil.which("i686-w64-mingw32-c++filt")
# A mangled name that lost its leading underscore to the 32-bit symbol prefix.
MANGLED = re.compile(r"\b(Z[NSLZ0-9]\w+)")


def demangle(text):
    if not CXXFILT:
        return text
    def one(m):
        out = subprocess.run([CXXFILT, "__" + m.group(1)], capture_output=True, text=True).stdout
        return out.strip() or m.group(1)
    return MANGLED.sub(one, text)


def build_modules(build):
    """Module name (without extension) -> path of the build's .exe or .dll of that name."""
    found = {}
    for folder, _, files in os.walk(build):
        if any(part in folder for part in ("wineprefix", "drive_c", "crash-loop", "e2e")):
            continue
        for name in files:
            stem, ext = os.path.splitext(name)
            if ext.lower() in (".exe", ".dll"):
                found.setdefault(stem.lower(), os.path.join(folder, name))
    return found


def image_base(path, cache={}):
    if path not in cache:
        base = 0x400000
        if OBJDUMP:
            out = subprocess.run([OBJDUMP, "-p", path], capture_output=True, text=True).stdout
            m = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", out, re.M)
            if m:
                base = int(m.group(1), 16)
        cache[path] = base
    return cache[path]


def name_frame(path, offset):
    if not ADDR2LINE:
        return None
    address = hex(image_base(path) + offset)
    out = subprocess.run([ADDR2LINE, "-f", "-C", "-i", "-p", "-e", path, address],
                         capture_output=True, text=True).stdout.strip()
    if not out or out.startswith("??"):
        return None
    return demangle(out).replace("\n", "\n        ")


def reports(lines):
    """(test, lines of one report) for each fault in the log."""
    test = "?"
    i = 0
    while i < len(lines):
        line = lines[i]
        m = TEST_LINE.search(line)
        if m:
            test = m.group(1)
        if line.startswith("Unhandled exception") or line.startswith("win_crash_loop: wine died"):
            j = i + 1
            while j < len(lines) and line.startswith("Unhandled") and not lines[j].startswith(
                    "Modules:"):
                j += 1
            yield test, lines[i:j]
            i = j
            continue
        i += 1


def main():
    build, logs = sys.argv[1], sys.argv[2:]
    modules = build_modules(build)
    count = 0
    for log in logs:
        with open(log, errors="replace") as f:
            lines = f.read().splitlines()
        for test, report in reports(lines):
            count += 1
            print("== fault %d: %s (%s)" % (count, test, os.path.basename(log)))
            in_backtrace = False
            for line in report:
                if line.startswith("Backtrace:"):
                    in_backtrace = True
                elif in_backtrace and not FRAME.match(line) and not line.startswith("  "):
                    in_backtrace = False
                if not in_backtrace and not line.startswith(("Unhandled", "Backtrace", "win_crash")):
                    continue
                print(line)
                m = FRAME.match(line)
                if m and m.group(5).lower() in modules:
                    named = name_frame(modules[m.group(5).lower()], int(m.group(6), 16))
                    if named:
                        print("        " + named)
            print()
    print("%d fault(s)" % count)


if __name__ == "__main__":
    main()
