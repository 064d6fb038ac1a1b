#!/usr/bin/env python3
"""talsker.exe under Wine beside the Linux talsker: the beam from an input
file the Linux program wrote (0 to 1, ten intervals, DASSL); the result
files hold the same matrices, every value bit for bit; the final states of
each run, read back by the Linux program, give the same run again; a
multi-simulation with -M (standard output on "nul" from its first line on)
gives the Linux program's multOut.csv and says nothing on standard output;
names compared as Windows compares them ("dsres.MAT" is "dsres.mat"; a
refusal keeps a file spelled like a status file, "SUCCESS"), a
folder named outside the ANSI code page; the spare space held while rows
are written (a file of 128 KiB, written) and never left behind: not after a
normal end, a failed run or a killed one.

Usage: talsker_on_windows.py LINUX_TALSKER WINDOWS_TALSKER RUNNER...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import scipy.io

linux, windows = sys.argv[1:3]
runner = sys.argv[3:]
failures = []


def run(command, folder, what):
    done = subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        failures.append("%s: exit code %d\n%s%s" % (what, done.returncode, done.stdout,
                                                    done.stderr))
    return done


def beam_input(folder):
    run([linux, "-i"], folder, "linux talsker -i")
    path = os.path.join(folder, "dsin.txt")
    with open(path) as f:
        text = f.read()
    for name, value in (("StopTime", "1"), ("nInterval", "10"), ("Algorithm", "8")):
        text = re.sub(r"^ +\S+( +# %s )" % name, lambda m: "%8s%s" % (value, m.group(1)), text,
                      count=1, flags=re.M)
    with open(path, "w") as f:
        f.write(text)
    return path


def same_matrices(a, b):
    for path in (a, b):
        if not os.path.exists(path):
            return "no file " + path
    ma, mb = scipy.io.loadmat(a), scipy.io.loadmat(b)
    names = sorted(k for k in ma if not k.startswith("__"))
    if names != sorted(k for k in mb if not k.startswith("__")):
        return "matrices %s and %s" % (names, sorted(mb))
    for name in names:
        x, y = ma[name], mb[name]
        if x.dtype != y.dtype or x.shape != y.shape or x.tobytes() != y.tobytes():
            return "matrix %s differs" % name
    return None


with tempfile.TemporaryDirectory() as top:
    folders = {n: os.path.join(top, n) for n in ("input", "linux", "windows", "back", "multi_l",
                                                  "multi_w")}
    for f in folders.values():
        os.mkdir(f)
    dsin = beam_input(folders["input"])
    for n in ("linux", "windows", "multi_l", "multi_w"):
        shutil.copy(dsin, folders[n])
    run([linux, "-s"], folders["linux"], "linux talsker -s")
    run(runner + [windows, "-s"], folders["windows"], "talsker.exe -s")
    difference = same_matrices(os.path.join(folders["linux"], "dsres.mat"),
                               os.path.join(folders["windows"], "dsres.mat"))
    if difference:
        failures.append("dsres.mat: " + difference)

    # The final states of both runs as the Linux program's input: the same run.
    for n in ("linux", "windows"):
        os.mkdir(os.path.join(folders["back"], n))
        shutil.copy(os.path.join(folders[n], "dsfinal.txt"),
                    os.path.join(folders["back"], n, "final_in.txt"))
        run([linux, "-s", "final_in.txt"], os.path.join(folders["back"], n),
            "linux talsker -s with the final states of the %s run" % n)
    difference = same_matrices(os.path.join(folders["back"], "linux", "dsres.mat"),
                               os.path.join(folders["back"], "windows", "dsres.mat"))
    if difference:
        failures.append("the runs from the final states: " + difference)

    for n in ("multi_l", "multi_w"):
        with open(os.path.join(folders[n], "multIn.csv"), "w") as f:
            f.write("F;L\n300;250\n600;250\n")
        with open(os.path.join(folders[n], "multOutHeader.csv"), "w") as f:
            f.write("time;y;terminal\n")
    # Standard output goes to the null device from the first line on.
    said = [run(command, folders[n], " ".join(command[-2:])).stdout
            for n, command in (("multi_l", [linux, "-M"]), ("multi_w", runner + [windows, "-M"]))]
    if said != ["", ""]:
        failures.append("standard output of -M: linux %r, windows %r" % tuple(said))
    outs = []
    for n in ("multi_l", "multi_w"):
        path = os.path.join(folders[n], "multOut.csv")
        outs.append(open(path).read().replace("\r\n", "\n") if os.path.exists(path) else None)
    if outs[0] is None or outs[0] != outs[1]:
        failures.append("multOut.csv: linux %r, windows %r" % tuple(outs))

    # Names as Windows compares them: "dsres.MAT" is the result "dsres.mat",
    # also while neither exists; the refusal (once the input told the
    # result's form) leaves the log and the status files ("status." is
    # "status" to the system) and writes no result. So is "ω.mat" "Ω.mat"
    # (refused before the input is read: no log).
    for k, (args, expected) in enumerate(((["-f", "dsres.MAT", "dsin.txt"],
                                           ["dsin.txt", "dslog.txt", "failure", "status"]),
                                          (["-f", "\u03c9.mat", "dsin.txt", "\u03a9.mat"],
                                           ["dsin.txt", "failure", "status"]))):
        case = os.path.join(top, "case%d" % k)
        os.mkdir(case)
        shutil.copy(dsin, case)
        done = subprocess.run(runner + [windows] + args, cwd=case, capture_output=True,
                              text=True, errors="replace", timeout=240)
        said = done.stdout + done.stderr
        left = sorted(name.rstrip(".") for name in os.listdir(case))
        if done.returncode != 2 or "are the same file" not in said or left != expected:
            failures.append("%s: exit %d, files %s\n%s" % (" ".join(args), done.returncode, left,
                                                          said))

    # A refusal for the file names leaves every file it was given, also one
    # that Windows spells as a status file ("SUCCESS" is "success.").
    with open(dsin, "rb") as f:
        given = f.read()
    for k, (args, named) in enumerate(((["SUCCESS"], "SUCCESS"), (["status"], "status"),
                                       (["failure"], "failure"), (["-w", "Status"], "Status"))):
        case = os.path.join(top, "named%d" % k)
        os.mkdir(case)
        shutil.copy(dsin, case)
        with open(os.path.join(case, named), "wb") as f:
            f.write(given)
        done = subprocess.run(runner + [windows] + args, cwd=case, capture_output=True,
                              text=True, errors="replace", timeout=240)
        with open(os.path.join(case, named), "rb") as f:
            kept = f.read() == given
        if done.returncode != 2 or "are the same file" not in done.stderr or not kept:
            failures.append("%s: exit %d, the file kept: %s\n%s%s" % (" ".join(args), done.returncode,
                                                                     kept, done.stdout, done.stderr))

    # A name outside the ANSI code page: the program takes UTF-8 names.
    utf8 = os.path.join(top, "utf8")
    omega = os.path.join(utf8, "\u03a9\u03bc\u03ad\u03b3\u03b1")
    os.makedirs(omega)
    shutil.copy(dsin, omega)
    done = subprocess.run(runner + [windows, "\u03a9\u03bc\u03ad\u03b3\u03b1\\dsin.txt",
                                    "\u03a9\u03bc\u03ad\u03b3\u03b1\\res.mat"],
                          cwd=utf8, capture_output=True, text=True, errors="replace", timeout=240)
    difference = same_matrices(os.path.join(folders["linux"], "dsres.mat"),
                               os.path.join(omega, "res.mat"))
    if done.returncode != 0 or difference:
        failures.append("a UTF-8 folder name: exit %d, %s\n%s%s" % (done.returncode, difference,
                                                                   done.stdout, done.stderr))

    # The spare space: held while the rows are written, gone after the run
    # however it ended (the system deletes the file with its last handle).
    spare = os.path.join(top, "spare")
    os.mkdir(spare)
    with open(dsin) as f:
        text = f.read()
    text = re.sub(r"^ +\S+( +# nInterval )", lambda m: "%8s%s" % ("2000000", m.group(1)), text,
                  count=1, flags=re.M)
    with open(os.path.join(spare, "dsin.txt"), "w") as f:
        f.write(text)

    def spare_files():
        return [n for n in os.listdir(spare) if n.startswith(".spare-space.")]

    for what, args, expected in (("a normal end", [], 0), ("a failed run", ["-f", "none\\x.txt"], 2),
                                 ("a killed run", [], None)):
        said = open(os.path.join(top, "spare.err"), "w+")
        child = subprocess.Popen(runner + [windows] + args + ["dsin.txt"], cwd=spare,
                                 stdout=subprocess.DEVNULL, stderr=said)
        sizes = set()  # it is written in pieces: the whole when the rows begin
        while child.poll() is None and not (expected is None and 128 * 1024 in sizes):
            for n in spare_files():
                try:
                    sizes.add(os.path.getsize(os.path.join(spare, n)))
                except OSError:
                    pass
            time.sleep(0.01)
        if expected is None:
            child.kill()
        code = child.wait(timeout=240)
        left = spare_files()
        for _ in range(100):  # a killed process's handles close a moment after it
            if not left:
                break
            time.sleep(0.05)
            left = spare_files()
        if max(sizes, default=0) != 128 * 1024 or left or (expected is not None and code != expected):
            said.seek(0)
            failures.append("the spare space, %s: sizes seen %s, left %s, exit %s\n%s"
                            % (what, sorted(sizes), left, code, said.read()))
        said.close()

for failure in failures:
    print(failure)
print("talsker on Windows: %d failures" % len(failures))
sys.exit(1 if failures else 0)
