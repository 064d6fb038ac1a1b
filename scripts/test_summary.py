#!/usr/bin/python3
"""The verdict of scripts/test-all.sh: one line per suite (passed, failed,
skipped), then every skipped test with its reason and every failed test,
read from the JUnit files ctest wrote (--output-junit).

    test_summary.py RESULTS_DIR SUITE...

RESULTS_DIR holds <suite>.xml for each suite whose build finished; a suite
without one was not run. Exit code 1 when a test failed or a suite was not
run, else 0.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

# What ctest counts as a skip; every other test that did not run failed
# (a missing program, a failed fixture).
SKIP_MESSAGES = re.compile(r"^(SKIP_RETURN_CODE=|SKIP_REGULAR_EXPRESSION_MATCHED$)")


def said_skipped(output):
    """What a test said it skipped: its lines "skipped: ..."."""
    return [l.strip()[len("skipped:"):].strip() for l in output.splitlines()
            if l.strip().startswith("skipped:")]


def skip_reason(output):
    """The test's own words: its "skipped: ..." lines, or the message of a
    skipped GoogleTest case (the lines after its "Skipped" line)."""
    said = said_skipped(output)
    if said:
        return "; ".join(said)
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            rest = []
            for l in lines[i + 1:]:
                if l.startswith("[  SKIPPED ]"):
                    break
                rest.append(l.strip())
            return " ".join(r for r in rest if r) or "no reason given"
    return "no reason given"


def classify(case):
    """'passed', 'failed' or 'skipped', and the reason of a skip or a failure."""
    status = case.get("status")
    output = case.findtext("system-out") or ""
    if status == "run":
        return "passed", None
    if status == "disabled":
        return "skipped", "disabled"
    skipped = case.find("skipped")
    if status == "notrun" and skipped is not None and SKIP_MESSAGES.match(skipped.get("message", "")):
        return "skipped", skip_reason(output)
    if status == "notrun":
        return "failed", "not run: " + (skipped.get("message", "") if skipped is not None else "")
    return "failed", None


def main(results, suites):
    verdict = 0
    lines, skips, failures, partial = [], [], [], []
    totals, not_run = {"passed": 0, "failed": 0, "skipped": 0}, 0
    width = max(len(s) for s in suites)
    for suite in suites:
        path = os.path.join(results, suite + ".xml")
        if not os.path.exists(path):
            lines.append("%-*s  not run: its configure or build failed" % (width, suite))
            verdict, not_run = 1, not_run + 1
            continue
        counts = {"passed": 0, "failed": 0, "skipped": 0}
        for case in ET.parse(path).getroot().iter("testcase"):
            kind, reason = classify(case)
            counts[kind] += 1
            totals[kind] += 1
            name = case.get("name")
            if kind == "skipped":
                skips.append("%s %s: %s" % (suite, name, reason))
            elif kind == "failed":
                failures.append("%s %s%s" % (suite, name, " (%s)" % reason if reason else ""))
            else:
                said = said_skipped(case.findtext("system-out") or "")
                if said:
                    partial.append("%s %s: %s" % (suite, name, "; ".join(said)))
        if counts["failed"]:
            verdict = 1
        lines.append("%-*s  %d passed, %d failed, %d skipped"
                     % (width, suite, counts["passed"], counts["failed"], counts["skipped"]))

    print()
    for title, entries in (("Test summary", lines), ("Skipped:", skips),
                           ("Passed with a part skipped:", partial), ("Failed:", failures)):
        if entries:
            print(title)
            for entry in entries:
                print("  " + entry)
    total = "%(passed)d passed, %(failed)d failed, %(skipped)d skipped" % totals
    if not_run:
        total += "; %d suite%s not run" % (not_run, "" if not_run == 1 else "s")
    print(("Verdict: passed (%s)" if verdict == 0 else "Verdict: FAILED (%s)") % total)
    return verdict


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2:]))
