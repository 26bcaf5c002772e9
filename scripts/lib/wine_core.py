# gdb script (gdb -batch -x wine_core.py WINE CORE, with PROGRAM in the environment variable
# WINE_CORE_PROGRAM): describes the core of a Wine process that a signal ended, which Wine's
# debugger never saw. For each thread: its backtrace, and the start routine that Wine was
# about to call when the thread had not got that far (read from the thread's TEB, found on its
# stack by the TEB's pointer to itself). Addresses inside the program are named by addr2line.
import os
import re
import subprocess

import gdb  # noqa: E0401 (provided by gdb)

PROGRAM = os.environ["WINE_CORE_PROGRAM"]
ADDR2LINE = "i686-w64-mingw32-addr2line"
STACK_WORDS = 4096  # how far up a stack a TEB pointer is looked for
TEB_SELF = 0x18  # NT_TIB.Self in a 32-bit TEB
# The part of a 32-bit TEB where Wine keeps its own thread data (the start routine among it).
WINE_DATA = (0x1D0, 0x260)


def program_range():
    out = subprocess.run(["i686-w64-mingw32-objdump", "-p", PROGRAM], capture_output=True,
                         text=True).stdout
    base = int(re.search(r"^ImageBase\s+([0-9a-fA-F]+)", out, re.M).group(1), 16)
    size = int(re.search(r"^SizeOfImage\s+([0-9a-fA-F]+)", out, re.M).group(1), 16)
    return base, base + size


def symbols():
    """(address, name) of the program's functions, sorted, for code without line information
    (the libraries built without it)."""
    out = subprocess.run(["i686-w64-mingw32-nm", "-n", "-C", PROGRAM], capture_output=True,
                         text=True).stdout
    table = []
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if (len(parts) == 3 and parts[0] and parts[1] in ("T", "t") and
                not parts[2].startswith(".text")):
            table.append((int(parts[0], 16), parts[2]))
    return table


SYMBOLS = symbols()


def name(address):
    out = subprocess.run([ADDR2LINE, "-f", "-C", "-p", "-e", PROGRAM, hex(address)],
                         capture_output=True, text=True).stdout.strip()
    if out and not out.startswith("??"):
        return out
    below = [entry for entry in SYMBOLS if entry[0] <= address]
    return "%s+0x%x" % (below[-1][1], address - below[-1][0]) if below else "?"


def word(inferior, address):
    try:
        return int.from_bytes(inferior.read_memory(address, 4).tobytes(), "little")
    except gdb.MemoryError:
        return None


def main():
    low, high = program_range()
    inferior = gdb.selected_inferior()
    for thread in inferior.threads():
        thread.switch()
        print("-- thread %d (LWP %d)" % (thread.num, thread.ptid[1]))
        frame = gdb.newest_frame()
        depth = 0
        while frame is not None and depth < 30:
            pc = frame.pc()
            where = frame.name() or ""
            if low <= pc < high:
                where = name(pc)
            print("   #%-2d 0x%08x %s" % (depth, pc, where))
            frame = frame.older()
            depth += 1
        sp = int(gdb.parse_and_eval("$sp")) & 0xFFFFFFFF
        seen = set()
        for i in range(STACK_WORDS):
            teb = word(inferior, sp + 4 * i)
            if teb is None:
                break
            if teb in seen or teb & 0xFFF or teb < 0x10000 or word(inferior, teb + TEB_SELF) != teb:
                continue
            seen.add(teb)
            for offset in range(WINE_DATA[0], WINE_DATA[1], 4):
                value = word(inferior, teb + offset)
                if value is not None and low <= value < high:
                    print("   TEB 0x%08x holds the start routine 0x%08x %s" % (teb, value,
                                                                               name(value)))


main()
