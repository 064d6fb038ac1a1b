#!/usr/bin/python3
"""The verdict of test-all.sh on real ctest runs: a small project whose
tests pass, fail, skip with a reason (a skip code, a skipped GoogleTest case,
a part of a passing test), or cannot start. One line per suite, every skip
with its reason, every failure, and an exit code that hides no failure.

Usage: test_summary_test.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

source = os.path.abspath(sys.argv[1])
summary = os.path.join(source, "scripts", "test_summary.py")
failures = []

PROJECT = r'''cmake_minimum_required(VERSION 3.25)
project(suite NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME passes.PartSkipped COMMAND sh -c "echo 'skipped: the plot (no plotter)'")
add_test(NAME skips.WithACode COMMAND sh -c "echo 'skipped: no schema in /x; set SCHEMA_DIR'; exit 77")
set_tests_properties(skips.WithACode PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME skips.AGoogleTestCase COMMAND sh -c
  "printf '[ RUN      ] A.B\\nfile.cpp:9: Skipped\\nno de_DE locale\\n[  SKIPPED ] A.B (0 ms)\\n'")
set_tests_properties(skips.AGoogleTestCase PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
if(WITH_FAILURES)
  add_test(NAME fails COMMAND false)
  add_test(NAME cannotStart COMMAND /nonexistent/program)
endif()
'''


def suite(folder, with_failures):
    """Configures and runs the small project; its JUnit file."""
    os.makedirs(folder)
    with open(os.path.join(folder, "CMakeLists.txt"), "w") as f:
        f.write(PROJECT)
    build = os.path.join(folder, "build")
    subprocess.run(["cmake", "-S", folder, "-B", build, "-DWITH_FAILURES=%s" % with_failures],
                   check=True, capture_output=True)
    return subprocess.run(["ctest", "--output-junit", os.path.join(folder, "out.xml")], cwd=build,
                          capture_output=True, text=True).returncode


def verdict(results, suites):
    done = subprocess.run(["/usr/bin/python3", summary, results] + suites, capture_output=True,
                          text=True)
    return done.returncode, done.stdout.split("\n")


def expect(condition, text):
    if not condition:
        failures.append(text)


work = tempfile.mkdtemp(prefix="summary_")
try:
    results = os.path.join(work, "results")
    os.makedirs(results)
    for name, with_failures in (("good", "OFF"), ("bad", "ON")):
        code = suite(os.path.join(work, name), with_failures)
        expect((code != 0) == (with_failures == "ON"), "ctest of %s: exit %d" % (name, code))
        shutil.copy(os.path.join(work, name, "out.xml"), os.path.join(results, name + ".xml"))

    # Skips only: passed, with each reason in the test's own words.
    code, out = verdict(results, ["good"])
    expect(code == 0, "skips only: exit %d\n%s" % (code, "\n".join(out)))
    expect("  good  2 passed, 0 failed, 2 skipped" in out, "skips only: no suite line\n" + "\n".join(out))
    for line in ("  good skips.WithACode: no schema in /x; set SCHEMA_DIR",
                 "  good skips.AGoogleTestCase: no de_DE locale",
                 "  good passes.PartSkipped: the plot (no plotter)",
                 "Verdict: passed (2 passed, 0 failed, 2 skipped)"):
        expect(line in out, "skips only: no line %r\n%s" % (line, "\n".join(out)))

    # A failure, a program that cannot start (ctest's "Not Run", which its
    # JUnit file marks as skipped) and a suite whose build failed: all failures.
    code, out = verdict(results, ["good", "bad", "unbuilt"])
    expect(code == 1, "failures: exit %d" % code)
    for line in ("  bad      2 passed, 2 failed, 2 skipped",
                 "  unbuilt  not run: its configure or build failed",
                 "  bad fails",
                 "  bad cannotStart (not run: Unable to find executable)",
                 "Verdict: FAILED (4 passed, 2 failed, 4 skipped; 1 suite not run)"):
        expect(line in out, "failures: no line %r\n%s" % (line, "\n".join(out)))
finally:
    shutil.rmtree(work)

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
