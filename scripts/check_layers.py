#!/usr/bin/env python3
"""Fails when a product source includes a header of a higher layer.

Layers, lowest first (a folder may include its own headers and those of lower layers only):
  0 platform             the operating-system layer
  1 util, resources      handle owners and small tools; the embedded documents
  2 core, expapply       result codes, logging, strings, system description, the abstract
                         driver; the patch library
  3 events               telemetry events and the queue they wait in
  4 apply                file operations, patches, zip extraction
  5 config               JSON documents and settings (stored through apply)
  6 net                  HTTP requests and downloads (reads the URL configuration)
  7 telemetry            the reporter (posts the event queue through net), identity
  8 update, handoff      component updates and their records; the descriptor rewrite
  9 driver               the platform-neutral driver: runs the stages above
 10 win                  the concrete driver, the window, the entry

Below driver, no source calls MainProcess::current() (the driver's class is out of reach as
any higher layer is): the subsystems see the run through core/run_services.h, handed to them
as a parameter. No product source includes a test seam (<folder>/seam/, linked into test binaries only), and
only platform/ includes platform/os.h and the headers of an OS folder (platform/posix/,
platform/win32/). System headers of one operating system (<unistd.h>, <sys/...>,
<windows.h>, the window and font libraries of the POSIX stand-ins ...) are included only in
platform/posix/, platform/win32/, the two entry points (win/main/) and the stand-in patch
library's file layer (expapply/io.cpp: a library of its own, loaded at run time like the
vendor's, that does not link the launcher's platform layer). Known upward includes still being removed are listed in scripts/layer_exceptions.txt as
"file:included-header"; each entry must still occur (a stale entry fails too).
Usage: check_layers.py SOURCE_ROOT
"""
import os
import re
import sys

LAYERS = {
    "platform": 0,
    "util": 1, "resources": 1,
    "core": 2, "expapply": 2,
    "events": 3,
    "apply": 4,
    "config": 5,
    "net": 6,
    "telemetry": 7,
    "update": 8, "handoff": 8,
    "driver": 9,
    "win": 10,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s+<([^>]+)>')
# Headers of one operating system, by folder and by name (compared in lower case).
OS_HEADER_FOLDERS = ("sys/", "netinet/", "arpa/", "linux/", "sdl2/", "fontconfig/", "x11/")
OS_HEADERS = {
    # POSIX
    "unistd.h", "fcntl.h", "dirent.h", "dlfcn.h", "spawn.h", "strings.h",
    "pthread.h", "poll.h", "pwd.h", "grp.h", "termios.h", "sched.h", "semaphore.h",
    "syslog.h", "netdb.h", "libgen.h", "fnmatch.h", "glob.h", "ftw.h", "utime.h",
    # Windows
    "windows.h", "winbase.h", "winuser.h", "wingdi.h", "winreg.h", "winnls.h", "winnt.h",
    "winerror.h", "winioctl.h", "winhttp.h", "wininet.h", "winsock2.h", "ws2tcpip.h",
    "wincrypt.h", "winternl.h", "winver.h", "io.h", "direct.h", "process.h", "shellapi.h",
    "shlobj.h", "shlwapi.h", "shobjidl.h", "knownfolders.h", "objbase.h", "combaseapi.h",
    "psapi.h", "tlhelp32.h", "commctrl.h", "uxtheme.h", "rpc.h", "bcrypt.h", "dbghelp.h",
    "versionhelpers.h", "userenv.h", "aclapi.h", "sddl.h", "mmsystem.h", "dwmapi.h",
    "shellscalingapi.h", "wtsapi32.h", "ntstatus.h",
}
# Where those headers may appear.
OS_HEADER_PLACES = ("platform/posix/", "platform/win32/", "win/main/", "expapply/io.cpp")


def is_os_header(header):
    header = header.lower()
    return header.startswith(OS_HEADER_FOLDERS) or header in OS_HEADERS
# The driver's global, which only the driver and the layer above it may reach.
DRIVER_GLOBAL = re.compile(r'\bMainProcess::current\s*\(')


def folder_of(path):
    """The layer folder of a repository-relative path, or None outside the layers."""
    top = path.split("/")[0]
    return top if top in LAYERS else None


def main(root):
    exceptions_file = os.path.join(root, "scripts", "layer_exceptions.txt")
    allowed = set()
    if os.path.exists(exceptions_file):
        for line in open(exceptions_file, encoding="utf-8"):
            line = line.split("#", 1)[0].strip()
            if line:
                allowed.add(line)
    used = set()
    failures = []
    for top in sorted(LAYERS):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                src = folder_of(path)
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    for number, text in enumerate(f, 1):
                        if (DRIVER_GLOBAL.search(text)
                                and LAYERS[src] < LAYERS["driver"]):
                            failures.append("%s:%d: below the driver, the run is a parameter, "
                                            "not MainProcess::current()" % (path, number))
                        system = SYSTEM_INCLUDE.match(text)
                        if (system and is_os_header(system.group(1))
                                and not path.startswith(OS_HEADER_PLACES)):
                            failures.append("%s:%d: <%s> is a header of one operating system: "
                                            "only platform/posix/, platform/win32/ and the "
                                            "entry points include it"
                                            % (path, number, system.group(1)))
                            continue
                        m = INCLUDE.match(text)
                        if not m:
                            continue
                        header = m.group(1)
                        in_seam = "/seam/" in path
                        if "/seam/" in header and not in_seam:
                            failures.append("%s:%d: a test seam (%s) is included by the product"
                                            % (path, number, header))
                            continue
                        if (header == "platform/os.h" or header.startswith(("platform/posix/",
                                "platform/win32/"))) and not path.startswith("platform/"):
                            failures.append("%s:%d: only the platform layer includes %s"
                                            % (path, number, header))
                            continue
                        dst = folder_of(header)
                        if dst is None or dst == src or LAYERS[dst] < LAYERS[src]:
                            continue
                        key = path + ":" + m.group(1)
                        if key in allowed:
                            used.add(key)
                            continue
                        failures.append("%s:%d: %s (layer %d) includes %s (layer %d)" % (
                            path, number, src, LAYERS[src], m.group(1), LAYERS[dst]))
    for stale in sorted(allowed - used):
        failures.append("scripts/layer_exceptions.txt: %s no longer occurs; remove it" % stale)
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
