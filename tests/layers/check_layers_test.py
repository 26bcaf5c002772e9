#!/usr/bin/env python3
"""The layer check fails on what it guards against, naming the file and line, and passes a
tree that keeps the rules: each case plants one include in a small tree of its own."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                     "check_layers.py")

# (file, included line, fails?)
CASES = [
    ("platform/posix/files.cpp", "#include <unistd.h>", False),
    ("platform/win32/files.cpp", "#include <windows.h>", False),
    ("win/main/main_windows.cpp", "#include <windows.h>", False),
    ("expapply/io.cpp", "#include <io.h>", False),
    ("apply/unzip.cpp", "#include <cstdio>", False),
    ("apply/unzip.cpp", "#include <windows.h>", True),
    ("apply/unzip.cpp", "#  include <unistd.h>", True),
    ("core/log.h", "#include <sys/stat.h>", True),
    ("platform/files.cpp", "#include <fcntl.h>", True),
    ("win/launcher_wnd.cpp", "#include <SDL2/SDL.h>", True),
    ("expapply/applier.cpp", "#include <Windows.h>", True),
    ("apply/unzip.cpp", '#include "net/download.h"', True),
    ("net/download.cpp", '#include "apply/file_ops.h"', False),
    ("apply/unzip.cpp", '#include "platform/os.h"', True),
    ("update/self_update.cpp", '#include "driver/main_process.h"', True),
    ("win/run_stages.cpp", '#include "driver/main_process.h"', False),
    ("net/download.cpp", "auto& run = MainProcess::current();", True),
    ("driver/main_process.cpp", "auto& run = MainProcess::current();", False),
    ("apply/unzip.cpp", '#include "platform/seam/platform_seam.h"', True),
]


def run_check(root):
    return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_each_planted_include(self):
        for path, line, fails in CASES:
            with self.subTest(path=path, line=line), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                    f.write("// planted\n" + line + "\n")
                result = run_check(root)
                if fails:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(path + ":2:", result.stdout)
                else:
                    self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
