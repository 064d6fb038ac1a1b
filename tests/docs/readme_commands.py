#!/usr/bin/python3
"""The README's commands, run as a user runs them, with the programs of the
build on PATH: the quick start (after the demo run build.sh makes), reading
the result (the plot only where matplotlib is installed), a run of one's own,
the multi-simulation example with the multOut.csv the README shows, the
sweep on many cores, and the troubleshooting texts as the program prints
them.

Usage: readme_commands.py SOURCE_DIR TALSKER BEAM_HOST FMU
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

source, talsker, beam_host, fmu = (os.path.abspath(a) for a in sys.argv[1:5])
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read().split("\n")
failures = []
env = dict(os.environ, PATH=os.path.dirname(talsker) + os.pathsep + os.environ["PATH"])
# The README shows Debian's Python with SciPy, by path.
python = "/usr/bin/python3"


def block(first):
    """The indented block of the README whose first line is `first`, dedented."""
    starts = [i for i, line in enumerate(readme) if line.strip() == first and line.startswith("    ")]
    if len(starts) != 1:
        raise SystemExit("README: %d blocks begin with %r" % (len(starts), first))
    i = starts[0]
    indent = len(readme[i]) - len(readme[i].lstrip())
    lines = []
    while i < len(readme):
        line = readme[i]
        if line.strip() == "":
            rest = [l for l in readme[i:] if l.strip()]
            if not rest or len(rest[0]) - len(rest[0].lstrip()) < indent:
                break
        elif len(line) - len(line.lstrip()) < indent:
            break
        lines.append(line[indent:])
        i += 1
    return "\n".join(lines).rstrip("\n")


def sh(script, folder, what, code=0):
    done = subprocess.run(["bash", "-c", "set -e\n" + script], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=240)
    if code is not None and done.returncode != code:
        failures.append("%s: exit %d, not %d\n%s%s" % (what, done.returncode, code, done.stdout,
                                                       done.stderr))
    return done


def expect(condition, text):
    if not condition:
        failures.append(text)


def text(path):
    return open(path, encoding="utf-8").read() if os.path.exists(path) else None


work = tempfile.mkdtemp(prefix="readme_")
try:
    # The folder as build.sh leaves it: the project's docs/ and build/demo.
    shutil.copytree(os.path.join(source, "docs"), os.path.join(work, "docs"))
    demo = os.path.join(work, "build", "demo")
    sh('bash "%s/scripts/demo.sh" "%s" "%s" "%s" "%s"' % (source, talsker, beam_host, fmu, demo),
       work, "demo.sh")

    # Quick start: the line after the build and the PATH.
    quick = block("bash scripts/build.sh").split("\n")
    expect(len(quick) == 3 and quick[1].startswith("export PATH="), "quick start: %r" % quick)
    done = sh(quick[-1], work, "quick start")
    expect(re.search(r"^y +at t = 0 1: 130208\.336 130208\.336$", done.stdout, re.M),
           "quick start: y is not read as two points\n" + done.stdout)
    expect(re.search(r"^Time +at t = 0 0\.1 .* 0\.9 1 1:", done.stdout, re.M),
           "quick start: the end point is not there twice\n" + done.stdout)
    expect(text(os.path.join(demo, "success.")) == "Finished\n\n", "quick start: no success.")
    if "matplotlib is not installed" in done.stdout:
        print("skipped: the plot (matplotlib is not installed)")
    else:
        picture = os.path.join(demo, "beam.png")
        expect(os.path.exists(picture) and open(picture, "rb").read(8) == b"\x89PNG\r\n\x1a\n",
               "quick start: no plot beam.png")

    # The reading lines the README shows are those of the script.
    lines = block("r = scipy.io.loadmat(result)")
    expect(lines in text(os.path.join(source, "docs", "read_result.py")),
           "README's reading lines differ from docs/read_result.py")

    # A run of one's own: StopTime 1, the default 100 intervals.
    own = block("mkdir beam && cd beam")
    sh(own, work, "a run of your own")
    done = sh('%s "%s/docs/read_result.py" beam/dsres.mat beam/own.png' % (python, work), work,
              "reading a run of your own")
    expect(re.search(r"^Time +at t = 0 0\.01 .* 0\.99 1 1:", done.stdout, re.M),
           "a run of your own: not 0 to 1 in 100 intervals\n" + done.stdout)

    # Multi-simulation: the multOut.csv the README shows, exactly.
    multi = os.path.join(work, "multi")
    os.mkdir(multi)
    shutil.copy(os.path.join(demo, "dsin.txt"), multi)
    sh(block("printf 'F L\\n100 250\\n200 250\\n300 500\\n' > multIn.csv"), multi, "multi-simulation")
    shown = block("F;L;time;y")
    expect(text(os.path.join(multi, "multOut.csv")) == shown + "\n",
           "multOut.csv: %r, the README shows %r" % (text(os.path.join(multi, "multOut.csv")), shown))

    # The sweep: 1,000 runs in 8 folders, gathered in order.
    sweep = os.path.join(work, "sweep")
    os.mkdir(sweep)
    shutil.copy(os.path.join(demo, "dsin.txt"), sweep)
    sh(block("{ echo F; seq 1 1000; } > multIn.csv"), sweep, "sweep")
    rows = (text(os.path.join(sweep, "multOut.csv")) or "").split("\n")
    expect(rows[0] == "F;y" and len(rows) == 1002 and rows[-1] == "",
           "sweep: %d lines, header %r" % (len(rows), rows[0]))
    for k, row in enumerate(rows[1:-1], start=1):
        f, y = (float(v) for v in row.split(";"))
        if f != k or abs(y - k * 250.0 ** 3 / (3 * 3e9 * 4e-6)) > 1e-9 * y:
            failures.append("sweep: row %d is %r" % (k, row))
            break
    expect(len([d for d in os.listdir(sweep) if d.startswith("run-part.")]) == 8,
           "sweep: not 8 folders")

    # Troubleshooting: each text as the README quotes it, from the run it names.
    def trouble(second_line, setup, code, user=None):
        """The quoted block whose second line is second_line, found in stderr."""
        starts = [i for i, l in enumerate(readme) if l.strip() == second_line]
        if len(starts) != 1:
            failures.append("README: no single quoted text %r" % second_line)
            return
        i = starts[0] - 1
        indent = len(readme[i]) - len(readme[i].lstrip())
        lines = []
        while i < len(readme) and readme[i].strip():
            lines.append(readme[i][indent:])
            i += 1
        folder = tempfile.mkdtemp(dir=work)
        shutil.copy(os.path.join(demo, "dsin.txt"), folder)
        sh(setup, folder, "setting up: " + second_line)
        command = "talsker"
        if user is not None:
            command = "setpriv --reuid=%d --regid=%d --clear-groups %s" % (user, user, talsker)
        done = sh(command, folder, second_line, code)
        expect("\n".join(lines) + "\n" in done.stderr,
               "the README quotes\n%s\nthe program said\n%s" % ("\n".join(lines), done.stderr))

    trouble('Not possible to open file "dsin.txt": No such file or directory', "rm dsin.txt", 2)
    method = r"sed -i -E 's/^ +[^ ]+( +# %s )/ %s\1/' dsin.txt"
    trouble("IDASSL is only allowed for an inline DAE model", method % ("Algorithm", "15"), 2)
    trouble("At current time T = 0.000000e+00", method % ("Tolerance", "1e-16"), 0)
    # A folder the user cannot write: as another user where the test runs as root.
    if os.geteuid() != 0:
        trouble('The log file "dslog.txt" cannot be written: Permission denied.', "chmod 555 .", 2)
    elif shutil.which("setpriv"):
        os.chmod(work, 0o755)
        trouble('The log file "dslog.txt" cannot be written: Permission denied.', "chmod 555 .", 2,
                user=65534)
    else:
        print("skipped: the read-only folder (root, and no setpriv)")
finally:
    for root, dirs, _ in os.walk(work):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(work)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
