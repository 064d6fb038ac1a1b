#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

Layers, lowest first (each may include itself and what it stands on):
  base (text conversion, clock, padded texts, 1-based views)
  <- matfiles <- kernel <- solvers
  <- modellib, integrators <- model <- standalone (the stand-alone file
  library) <- fmu <- standalone/main (the stand-alone program)
State headers (kernel/state/) include only standard headers and each other.
Tests under tests/<folder>/ keep to the layer of their folder.

Usage: check_layers.py [root]   (default: the repository this script is in)
"""
import os
import re
import sys

# What each layer may include, itself included.
ALLOWED = {
    "base": {"base"},
    "matfiles": {"base", "matfiles"},
    "kernel": {"base", "matfiles", "kernel"},
    "solvers": {"base", "matfiles", "kernel", "solvers"},
    "modellib": {"base", "matfiles", "kernel", "solvers", "modellib"},
    "integrators": {"base", "matfiles", "kernel", "solvers", "integrators"},
    "model": {"base", "matfiles", "kernel", "solvers", "modellib", "model"},
    "standalone": {"base", "matfiles", "kernel", "solvers", "modellib", "integrators", "model",
                   "standalone"},
    "fmu": {"base", "matfiles", "kernel", "solvers", "modellib", "integrators", "model",
            "standalone", "fmu"},
    "standalone/main": {"base", "matfiles", "kernel", "solvers", "modellib", "integrators",
                        "model", "standalone", "fmu", "standalone/main"},
}
# Layers that are a subfolder of another layer's folder.
SUBFOLDER_LAYERS = ("standalone/main",)
# Folders whose tests run on the model-service stand-ins of tests/support.
SUPPORT_LAYER = "kernel"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def layer_of(path):
    """The layer of a repository-relative path, or None outside the layers."""
    for sub in SUBFOLDER_LAYERS:
        if path.startswith(sub + "/"):
            return sub
    first = path.split("/", 1)[0]
    return first if first in ALLOWED else None


def check_file(root, rel):
    parts = rel.split("/")
    in_tests = parts[0] == "tests"
    if in_tests:
        if len(parts) < 3:
            return []
        own = SUPPORT_LAYER if parts[1] == "support" else layer_of("/".join(parts[1:]))
    else:
        own = layer_of(rel)
    if own is None:
        return []
    state_header = rel.startswith("kernel/state/")
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    errors = []
    for m in INCLUDE.finditer(text):
        target = m.group(1)
        line = text.count("\n", 0, m.start()) + 1
        if state_header:
            if not target.startswith("kernel/state/"):
                errors.append(f"{rel}:{line}: a state header includes \"{target}\"; "
                              "only kernel/state/ headers are allowed")
            continue
        if in_tests and target.startswith("tests/"):
            continue
        if "/" not in target:
            continue  # a header next to the file
        layer = layer_of(target)
        if layer is None:
            errors.append(f"{rel}:{line}: \"{target}\" is in no layer")
        elif layer not in ALLOWED[own]:
            errors.append(f"{rel}:{line}: layer {own} includes \"{target}\" of layer {layer}")
    return errors


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    errors = []
    checked = 0
    for top in sorted({layer.split("/", 1)[0] for layer in ALLOWED} | {"tests"}):
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                    checked += 1
                    errors.extend(check_file(root, rel))
    for e in errors:
        print(e)
    print(f"{checked} files checked, {len(errors)} upward includes")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
