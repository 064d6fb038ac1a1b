#!/usr/bin/env python3
"""The optimized library's copy in the unit obeys no setting of the host's
environment: the dense LU's test of the kernel sets, run with OPENBLAS_*
values a host may set for its own BLAS (a kernel set, one the processor may
not run, messages, a block size), chooses the same set at load, gives the
same bits for every set and prints no message of the library's. With
--linux PROGRAM (the Windows build under Wine), the same set is chosen and
every set's bits up to n = 257 are the Linux build's (beyond, the library's
AVX2 set blocks its factorization by 128 columns under the Windows ABI, 256
elsewhere: other last digits, which the test itself bounds).

Usage: host_settings.py [--linux LINUX_PROGRAM] PROGRAM [RUNNER...]
"""
import os
import re
import subprocess
import sys

args = sys.argv[1:]
linux = None
if args[0] == "--linux":
    linux, args = args[1], args[2:]
program, runner = args[0], args[1:]
FILTER = "--gtest_filter=DenseLuKernels.EachSetTheProcessorRunsSolvesAlike"
SETTINGS = [
    {"OPENBLAS_CORETYPE": "SkylakeX"},
    {"OPENBLAS_CORETYPE": "Prescott"},
    {"OPENBLAS_CORETYPE": "Sandybridge"},
    {"OPENBLAS_VERBOSE": "2"},
    {"OPENBLAS_BLOCK_FACTOR": "7", "OPENBLAS_NUM_THREADS": "4", "GOTO_NUM_THREADS": "4"},
]


def clean_environment():
    return {k: v for k, v in os.environ.items()
            if not k.startswith(("OPENBLAS_", "GOTO", "OMP_"))}


def run(command, extra):
    env = clean_environment()
    env.update(extra)
    done = subprocess.run(command + [FILTER], env=env, capture_output=True, text=True,
                          timeout=600)
    out = (done.stdout + done.stderr).replace("\r\n", "\n")
    lines = [l for l in out.splitlines() if l.startswith("kernels=")]
    return done.returncode, lines, out


failures = []
code, reference, out = run(runner + [program], {})
if code != 0 or not reference:
    failures.append("without settings: exit code %d\n%s" % (code, out))
for extra in SETTINGS:
    code, lines, out = run(runner + [program], extra)
    label = " ".join("%s=%s" % kv for kv in extra.items())
    if code != 0:
        failures.append("%s: exit code %d\n%s" % (label, code, out))
    elif lines != reference:
        failures.append("%s: %s, without it %s" % (label, lines, reference))
    if "Core:" in out:
        failures.append("%s: the library printed\n%s" % (label, out))
def same_blocking(line):
    n = re.search(r" n=(\d+) ", line)
    return n is None or int(n.group(1)) <= 257


if linux is not None:
    code, lines, out = run([linux], {})
    lines, windows = ([l for l in ls if same_blocking(l)] for ls in (lines, reference))
    if code != 0 or lines != windows:
        failures.append("Linux %s, Windows %s\n%s" % (lines, windows, out))
for failure in failures:
    print(failure)
print("%d runs, %d sets compared" % (len(SETTINGS) + 1 + (linux is not None),
                                     len({l.split()[0] for l in reference})))
sys.exit(1 if failures else 0)
