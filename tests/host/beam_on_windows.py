#!/usr/bin/env python3
"""The beam in our own host, from the one .fmu: the Linux host loads
binaries/linux64, the Windows host under Wine binaries/win64 (of the .fmu
unpacked here: Wine has no unzip program of its own). F = 300, then
600 from t = 0.5, steps of 0.1 and of 1e-3: every printed value ("%.17g",
so every bit of it) the same, each run without a warning or an error. The
unit also from a folder named outside the ANSI code page ("Ωμέγα", the host
passing its resources as a percent-encoded file URI): the same rows.

Usage: beam_on_windows.py FMU LINUX_HOST WINDOWS_HOST RUNNER...
"""
import os
import subprocess
import sys
import tempfile
import zipfile

fmu, linux_host, windows_host = sys.argv[1:4]
runner = sys.argv[4:]


def run(command, folder):
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=240)
    return done.returncode, done.stdout.replace("\r\n", "\n"), done.stderr


failures = []
unpacked = tempfile.TemporaryDirectory()
with zipfile.ZipFile(fmu) as archive:
    archive.extractall(unpacked.name)
for step in ("0.1", "1e-3"):
    rows = {}
    for name, command in (("linux", [linux_host, fmu, step]),
                          ("windows", runner + [windows_host, unpacked.name, step])):
        with tempfile.TemporaryDirectory() as folder:
            code, out, err = run(command, folder)
        if code != 0:
            failures.append("%s host, step %s: exit code %d\n%s" % (name, step, code, err))
        rows[name] = out.splitlines()
    expected = int(round(1 / float(step))) + 2  # the header and time 0
    if len(rows["linux"]) != expected or not any(" 600 " in r for r in rows["linux"]):
        failures.append("step %s: the Linux run printed %d lines" % (step, len(rows["linux"])))
    for k, (a, b) in enumerate(zip(rows["linux"], rows["windows"])):
        if a != b:
            failures.append("step %s, line %d: linux %r, windows %r" % (step, k, a, b))
            break
    if len(rows["linux"]) != len(rows["windows"]):
        failures.append("step %s: %d lines on Linux, %d on Windows"
                        % (step, len(rows["linux"]), len(rows["windows"])))
    print("step %s: %d rows, last %s" % (step, len(rows["windows"]),
                                         rows["windows"][-1] if rows["windows"] else "-"))
# The host has no UTF-8 code page: the unit's own path and the host's
# argument reach them by their wide names.
greek = os.path.join(unpacked.name, "\u03a9\u03bc\u03ad\u03b3\u03b1")
with zipfile.ZipFile(fmu) as archive:
    archive.extractall(greek)
with tempfile.TemporaryDirectory() as folder:
    code, out, err = run(runner + [windows_host, greek, "0.1"], folder)
with tempfile.TemporaryDirectory() as folder:
    reference = run([linux_host, fmu, "0.1"], folder)[1]
if code != 0 or out != reference:
    failures.append("the unit in a folder named outside the code page: exit code %d\n%s%s"
                    % (code, out, err))
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
