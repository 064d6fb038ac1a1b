#!/usr/bin/env python3
"""The platform's file tests run again from a copy of their program in a
folder named outside the ANSI code page ("Ωμέγα"), in a process whose code
page is not UTF-8: the program's own path, and every file call, by that name.

Usage: platform_in_greek_folder.py TEST_PROGRAM RUNNER...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

program = sys.argv[1]
runner = sys.argv[2:]
with tempfile.TemporaryDirectory() as top:
    folder = os.path.join(top, "\u03a9\u03bc\u03ad\u03b3\u03b1")
    os.mkdir(folder)
    copy = os.path.join(folder, os.path.basename(program))
    shutil.copy(program, copy)
    done = subprocess.run(runner + [copy, "--gtest_filter=PlatformFiles.*"], cwd=folder,
                          capture_output=True, text=True, errors="replace", timeout=240)
    print(done.stdout.replace("\r\n", "\n"), done.stderr)
    # Every test of the filter ran there, and passed.
    ran = re.search(r"Running (\d+) tests? from", done.stdout)
    passed = re.search(r"\[  PASSED  \] (\d+) tests?\.", done.stdout)
    whole = ran is not None and passed is not None and int(ran.group(1)) > 0 and ran.group(1) == passed.group(1)
    sys.exit(0 if done.returncode == 0 and whole else 1)
