#!/usr/bin/python3
"""The README's commands, run as a user runs them, each in the folder the
README names, in a copy of the project folder as build.sh leaves it (the
build's programs where it installs them, build/demo as its demo run leaves
it): the quick start, our host's run and its plot, reading the result (the
plots only where matplotlib is installed, the Octave lines where Octave is), a
run of one's own, the multi-simulation example with the multOut.csv the
README shows, the sweep on many cores, and the troubleshooting texts as the
program prints them.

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
# The programs on PATH as the quick start sets it (once they are in place).
env = dict(os.environ)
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


def sh(script, folder, what, code=0, env=env):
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


def is_png(path):
    return os.path.exists(path) and open(path, "rb").read(8) == b"\x89PNG\r\n\x1a\n"


def plotted(done, picture, what):
    """The plot a run of read_result.py made, unless matplotlib is missing."""
    if "matplotlib is not installed" in done.stdout:
        print("skipped: the plot of %s (matplotlib is not installed)" % what)
    else:
        expect(is_png(picture), "%s: no plot %s" % (what, picture))


work = tempfile.mkdtemp(prefix="readme_")
try:
    # The project folder as build.sh leaves it: docs/, the installed programs,
    # the unit and build/demo.
    shutil.copytree(os.path.join(source, "docs"), os.path.join(work, "docs"))
    bin_dir = os.path.join(work, "build", "default", "install", "bin")
    os.makedirs(bin_dir)
    os.symlink(talsker, os.path.join(bin_dir, "talsker"))
    os.symlink(beam_host, os.path.join(bin_dir, "beam_host"))
    env["PATH"] = bin_dir + os.pathsep + os.environ["PATH"]
    os.makedirs(os.path.join(work, "build", "win64"))
    os.symlink(fmu, os.path.join(work, "build", "win64", "marvektolenbusk.fmu"))
    demo = os.path.join(work, "build", "demo")
    rerun = 'bash "%s/scripts/demo.sh" "%s" "%s" "%s" "%s"' % (source, talsker, beam_host, fmu, demo)
    sh(rerun, work, "demo.sh")
    # A second demo run writes its files again and leaves a user's own alone.
    sh("echo mine > mine.txt && echo edited >> dsin.txt", demo, "a user's file in build/demo")
    sh(rerun, work, "demo.sh again")
    expect(text(os.path.join(demo, "mine.txt")) == "mine\n", "demo.sh deleted a user's file")
    expect("edited" not in text(os.path.join(demo, "dsin.txt")), "demo.sh kept an edited dsin.txt")
    os.remove(os.path.join(demo, "mine.txt"))

    # Quick start: the lines after the build, the PATH as the README sets it.
    quick = block("bash scripts/build.sh").split("\n")
    expect(len(quick) == 3 and quick[1].startswith("export PATH="), "quick start: %r" % quick)
    done = sh("\n".join(quick[1:]), work, "quick start", env=os.environ)
    expect(re.search(r"^y +at t = 0 1: 130208\.336 130208\.336$", done.stdout, re.M),
           "quick start: y is not read as two points\n" + done.stdout)
    expect(re.search(r"^Time +at t = 0 0\.1 .* 0\.9 1 1:", done.stdout, re.M),
           "quick start: the end point is not there twice\n" + done.stdout)
    expect(text(os.path.join(demo, "success.")) == "Finished\n\n", "quick start: no success.")
    plotted(done, os.path.join(demo, "beam.png"), "the quick start")

    # Our host's run from the project folder, then its plot in build/demo/host.
    sh(block("cd build/demo/host && beam_host ../../win64/marvektolenbusk.fmu > beam_host.txt"),
       work, "our host's run")
    host_dir = os.path.join(demo, "host")
    done = sh(block("/usr/bin/python3 ../../../docs/read_result.py beam_host.txt beam.png"),
              host_dir, "our host's plot")
    expect(re.search(r"^F +at t = 0 0\.1 .*: 300 300 300 300 300 600 600 600 600 600 600$",
                     done.stdout, re.M), "our host's run: F is not doubled at 0.5\n" + done.stdout)
    expect(re.search(r"^y +at t = .*: (130208\.333 ){5}260416\.667( 260416\.667){5}$", done.stdout,
                     re.M), "our host's run: y does not follow F at t = 0.5\n" + done.stdout)
    plotted(done, os.path.join(host_dir, "beam.png"), "our host's run")

    # Reading the result, in build/demo after the quick start's run.
    if os.path.exists(os.path.join(demo, "beam.png")):
        os.remove(os.path.join(demo, "beam.png"))
    done = sh(block("/usr/bin/python3 ../../docs/read_result.py dsres.mat beam.png"), demo,
              "reading the result")
    expect(re.search(r"^y +at t = 0 1: 130208\.336 130208\.336$", done.stdout, re.M),
           "reading the result: y is not read\n" + done.stdout)
    plotted(done, os.path.join(demo, "beam.png"), "reading the result")
    # A file that is not there: one line that names it.
    done = sh("/usr/bin/python3 ../../docs/read_result.py nothere.mat", demo, "a missing result", 1)
    expect(done.stderr == "read_result.py: cannot open nothere.mat: No such file or directory\n",
           "a missing result: %r" % done.stderr)

    # The reading lines the README shows are those of the script.
    lines = block("def read_trajectory(result):")
    expect(lines in text(os.path.join(source, "docs", "read_result.py")),
           "README's reading lines differ from docs/read_result.py")

    # The Octave lines, in build/demo.
    octave = shutil.which("octave-cli")
    if octave is None:
        print("skipped: the Octave lines (no octave-cli)")
    else:
        done = sh('"%s" --no-init-file --quiet --eval "$(cat)"' % octave + " <<'EOF'\n" +
                  block("r = load('dsres.mat');                         % MAT level 4") + "\nEOF",
                  demo, "the Octave lines")
        expect(re.search(r"^y =\s+1\.3021e\+05\s+1\.3021e\+05$", done.stdout, re.M) and
               re.search(r"^t =\s+0\s+1$", done.stdout, re.M),
               "the Octave lines: y is not read\n" + done.stdout)

    # A run of one's own: StopTime 1, the default 100 intervals.
    own = block("mkdir beam && cd beam")
    sh(own, work, "a run of your own")
    done = sh('%s "%s/docs/read_result.py" beam/dsres.mat beam/own.png' % (python, work), work,
              "reading a run of your own")
    expect(re.search(r"^Time +at t = 0 0\.01 .* 0\.99 1 1:", done.stdout, re.M),
           "a run of your own: not 0 to 1 in 100 intervals\n" + done.stdout)

    # Multi-simulation, in build/demo: the multOut.csv the README shows, exactly.
    sh(block("printf 'F L\\n100 250\\n200 250\\n300 500\\n' > multIn.csv"), demo, "multi-simulation")
    shown = block("F;L;time;y")
    expect(text(os.path.join(demo, "multOut.csv")) == shown + "\n",
           "multOut.csv: %r, the README shows %r" % (text(os.path.join(demo, "multOut.csv")), shown))

    # The sweep from build/demo: 1,000 runs in 8 folders, gathered in order.
    sh(block("mkdir sweep && cd sweep && cp ../dsin.txt ."), demo, "sweep")
    sweep = os.path.join(demo, "sweep")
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
