#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own, or
when a layer's library needs a symbol that only a library above it defines.

Layers, lowest first (each may include itself and what it stands on):
  base (text conversion, clock, padded texts, 1-based views)
  <- numerics (LINPACK, the LAPACK entries and hooks, machine constants)
  <- matfiles <- kernel <- solvers
  <- modellib, integrators <- model <- runfiles (the stand-alone file
  library) <- fmu <- talsker (the stand-alone program)
  <- bench (the benchmarks, which may include every folder and the tests'
  problems and support).
Our FMI host (host) stands on the unit's FMI types (fmu) alone: it loads the
unit as any host does and includes nothing below it.
State headers (kernel/state/) include only standard headers and each other.
A method sees the kernel through its call: the integrators' sources include
of the kernel only the call, the codes and the message entry
(INTEGRATORS_KERNEL_VIEW; their tests may include more).
Folders inside a layer go one way too: integrators/common lies below the
method families, every other folder of integrators/ (found, not listed),
which do not include each other (the layer's top, integrators/registration,
may include them all; their tests may include the top as well). The kernel's
folders are floors, lowest first: state, codes, messages, storage, files,
dsblock, driver, run; each includes only its own floor and those below
(their tests may include the top floor as well).
Tests under tests/<folder>/ keep to the layer of their folder.
Both include forms are read, with any spacing: a quoted include, and an
angle-bracket one whose first part is a folder of the tree (the root is on
the include path, so <kernel/...> compiles as "kernel/..." does). Every
folder of the tree that holds sources is checked; one that is placed nowhere
(no layer, no kernel floor) is itself an error. Build trees and the tests'
fixtures (inputs of the checks, this one's among them) are not sources.

Links: each library's undefined symbols, less those it defines itself, are
looked up (with nm) in the libraries given; one defined only by libraries of
layers it may not use is an upward link, which the include check cannot see
(a declaration below, the definition above).

Usage: check_layers.py [root] [--lib LAYER=FILE[,FILE...]]... [--build DIR]
                       [--no-includes]
  root           the repository (default: the one this script is in)
  --lib          a static library or object files of a layer
  --build        a build tree: the layers' libraries lib<name>.a in it
  --no-includes  only the link check
"""
import os
import re
import shutil
import subprocess
import sys

# What each layer may include, itself included.
ALLOWED = {
    "base": {"base"},
    "numerics": {"base", "numerics"},
    "matfiles": {"base", "numerics", "matfiles"},
    "kernel": {"base", "numerics", "matfiles", "kernel"},
    "solvers": {"base", "numerics", "matfiles", "kernel", "solvers"},
    "modellib": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib"},
    "integrators": {"base", "numerics", "matfiles", "kernel", "solvers", "integrators"},
    "model": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib", "model"},
    "runfiles": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib", "integrators",
                 "model", "runfiles"},
    "fmu": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib", "integrators",
            "model", "runfiles", "fmu"},
    "talsker": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib", "integrators",
                "model", "runfiles", "fmu", "talsker"},
    "host": {"fmu", "host"},
    "bench": {"base", "numerics", "matfiles", "kernel", "solvers", "modellib", "integrators",
              "model", "runfiles", "fmu", "talsker", "host", "bench", "tests"},
}
# What a layer's tests (tests/<layer>/) may include beside their layer's own.
TEST_EXTRA = {"tests"}
# The integrators' shared folder, below every method family.
INTEGRATORS_SHARED = "integrators/common"
# The kernel headers the integrators' sources may include: the call (with
# the record a method registers), the codes and the message entry.
INTEGRATORS_KERNEL_VIEW = ("kernel/state/integrator_call.h", "kernel/codes/",
                           "kernel/messages/numbered_messages.h")
# The kernel's floors, lowest first: each may include its own and the ones
# below it.
KERNEL_FLOORS = ("state", "codes", "messages", "storage", "files", "dsblock", "driver", "run")
# Layers whose every subfolder has a place: the kernel's floors and the
# integrators' families.
STACKED_LAYERS = ("kernel", "integrators")
# Not sources of the house: build trees and the tests' fixtures.
NOT_SOURCES = ("build", "tests/fixtures")
# Folders inside a layer: what each may include of its own layer. The
# integrators' families are added from the tree (find_folders).
FOLDERS = {INTEGRATORS_SHARED: {INTEGRATORS_SHARED}}
for _i, _floor in enumerate(KERNEL_FLOORS):
    FOLDERS["kernel/" + _floor] = {"kernel/" + f for f in KERNEL_FLOORS[:_i + 1]}


def subfolders(root, rel):
    base = os.path.join(root, rel)
    if not os.path.isdir(base):
        return []
    return sorted(d for d in os.listdir(base)
                  if os.path.isdir(os.path.join(base, d)) and not d.startswith("."))


def find_folders(root):
    """The method families of the tree: every folder of integrators/ (or of
    its tests) but the shared one, each above the shared folder."""
    for rel in ("integrators", "tests/integrators"):
        for d in subfolders(root, rel):
            family = "integrators/" + d
            if family != INTEGRATORS_SHARED:
                FOLDERS[family] = {INTEGRATORS_SHARED, family}
# The top folder of a layer, which the tests of its lower folders may include
# as well (to set a run up); a layer's top outside its folders needs none.
TEST_TOPS = ("kernel/run",)
# Layers that are a subfolder of another layer's folder.
SUBFOLDER_LAYERS = ()
# Folders whose tests run on the model-service stand-ins of tests/support.
SUPPORT_LAYER = "kernel"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
# Both forms, any spacing: group 1 the opening mark, group 2 the name.
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">\n]+)[">]', re.M)


def layer_of(path):
    """The layer of a repository-relative path, or None outside the layers."""
    for sub in SUBFOLDER_LAYERS:
        if path.startswith(sub + "/"):
            return sub
    first = path.split("/", 1)[0]
    return first if first in ALLOWED else None


def folder_of(path):
    """The folder of FOLDERS a repository-relative path lies in, or None."""
    for folder in FOLDERS:
        if path.startswith(folder + "/"):
            return folder
    return None


def unplaced_folder(rel):
    """The folder of a source path (in the tree or of its tests) that has no
    place: outside every layer, or a subfolder of a stacked layer that is
    neither a floor nor a family. None when it is placed."""
    parts = rel.split("/")
    in_tests = parts[0] == "tests"
    inner = parts[1:] if in_tests else parts
    prefix = "tests/" if in_tests else ""
    if in_tests and len(inner) >= 2 and inner[0] == "support":
        return None
    if len(inner) < 2 or layer_of("/".join(inner)) is None:
        return prefix + inner[0] if len(inner) >= 2 else rel
    if inner[0] in STACKED_LAYERS and len(inner) >= 3 and folder_of("/".join(inner)) is None:
        return prefix + "/".join(inner[:2])
    return None


def included_layer_path(target, bracket, tops):
    """The repository path an include names, or None for one outside the tree
    (a standard or system header, or a header next to the file)."""
    if "/" not in target:
        return None
    if bracket and target.split("/", 1)[0] not in tops:
        return None
    return target


def check_file(root, rel, tops):
    parts = rel.split("/")
    in_tests = parts[0] == "tests"
    if in_tests:
        own = SUPPORT_LAYER if parts[1] == "support" else layer_of("/".join(parts[1:]))
    else:
        own = layer_of(rel)
    own_folder = folder_of("/".join(parts[1:]) if in_tests else rel)
    state_header = rel.startswith("kernel/state/")
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    errors = []
    allowed = ALLOWED[own] | (TEST_EXTRA if in_tests else set())
    for m in INCLUDE.finditer(text):
        bracket = m.group(1) == "<"
        target = included_layer_path(m.group(2).strip(), bracket, tops)
        line = text.count("\n", 0, m.start()) + 1
        if state_header:
            if target is not None and not target.startswith("kernel/state/"):
                errors.append(f"{rel}:{line}: a state header includes \"{target}\"; "
                              "only kernel/state/ headers are allowed")
            continue
        if target is None:
            continue
        layer = "tests" if target.startswith("tests/") else layer_of(target)
        if layer is None:
            errors.append(f"{rel}:{line}: \"{target}\" is in no layer")
        elif layer not in allowed:
            errors.append(f"{rel}:{line}: layer {own} includes \"{target}\" of layer {layer}")
        elif own == "integrators" and not in_tests and layer == "kernel" and \
                not any(target == v or (v.endswith("/") and target.startswith(v))
                        for v in INTEGRATORS_KERNEL_VIEW):
            errors.append(f"{rel}:{line}: integrators include \"{target}\"; of the kernel a "
                          "method sees its call, the codes and the message entry")
        elif own_folder is not None and layer == own and \
                folder_of(target) not in FOLDERS[own_folder] and \
                not (in_tests and (folder_of(target) is None or folder_of(target) in TEST_TOPS)):
            where = folder_of(target) or layer
            errors.append(f"{rel}:{line}: folder {own_folder} includes \"{target}\" of {where}")
    return errors


# The static library of each layer in a build tree, by folder.
BUILD_LIBRARIES = {
    "base": "base/libmarvek_base.a",
    "numerics": "numerics/libnumerics.a",
    "matfiles": "matfiles/libmatfiles.a",
    "kernel": "kernel/libkernel.a",
    "solvers": "solvers/libsolvers.a",
    "modellib": "modellib/libmodellib.a",
    "integrators": "integrators/libintegrators.a",
    "model": "model/libmodel.a",
    "runfiles": "runfiles/librunfiles.a",
}
# nm -P types of a definition (undefined is U; weak undefined w, v needs none).
DEFINED_TYPES = set("TDBRVWuiCGS")


def nm_symbols(paths):
    """(defined, undefined) external symbols of the files together."""
    defined, undefined = set(), set()
    for path in paths:
        out = subprocess.run(["nm", "-g", "-P", path], check=True, capture_output=True,
                             text=True).stdout
        for line in out.splitlines():
            fields = line.split()
            if len(fields) < 2 or len(fields[1]) != 1:
                continue  # an archive member's header
            name, kind = fields[0], fields[1]
            if kind == "U":
                undefined.add(name)
            elif kind in DEFINED_TYPES:
                defined.add(name)
    return defined, undefined - defined


def demangled(names):
    if not names or shutil.which("c++filt") is None:
        return list(names)
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True,
                         text=True).stdout.splitlines()
    return out if len(out) == len(names) else list(names)


def check_links(libraries):
    """Errors for every symbol a library needs of a layer above its own.

    libraries: (layer, [files]) pairs."""
    tables = []
    for layer, paths in libraries:
        defined, needed = nm_symbols(paths)
        tables.append((layer, paths, defined, needed))
    defined_by = {}
    for layer, _, defined, _ in tables:
        for name in defined:
            defined_by.setdefault(name, set()).add(layer)
    errors = []
    for layer, paths, _, needed in tables:
        upward = []
        for name in sorted(needed):
            layers = defined_by.get(name, set())
            if layers and not layers & ALLOWED[layer]:
                upward.append((name, sorted(layers)))
        label = os.path.basename(paths[0]) if len(paths) == 1 else f"the objects of {layer}"
        for (name, layers), text in zip(upward, demangled([n for n, _ in upward])):
            errors.append(f"{label} (layer {layer}) needs {text}, defined only in layer "
                          f"{', '.join(layers)}")
    return errors


def parse_arguments(argv):
    root = None
    libraries = []
    build = None
    includes = True
    i = 0
    while i < len(argv):
        arg = argv[i]
        if arg in ("--lib", "--build") and i + 1 < len(argv):
            value = argv[i + 1]
            i += 2
            if arg == "--build":
                build = value
                continue
            layer, _, files = value.partition("=")
            if layer not in ALLOWED or not files:
                raise SystemExit(f"--lib {value}: expected LAYER=FILE with a known layer")
            libraries.append((layer, [f for f in files.split(",") if f]))
            continue
        if arg == "--no-includes":
            includes = False
        elif root is None:
            root = arg
        else:
            raise SystemExit(f"unexpected argument {arg}")
        i += 1
    if build is not None:
        for layer, rel in BUILD_LIBRARIES.items():
            path = os.path.join(build, rel)
            if os.path.isfile(path):
                libraries.append((layer, [path]))
    return root, libraries, includes


def source_files(root):
    """Every C or C++ source of the tree, repository-relative, in order; build
    trees, the tests' fixtures and hidden folders left out."""
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        dirnames[:] = sorted(
            d for d in dirnames if not d.startswith(".") and
            (d if rel_dir == "." else rel_dir + "/" + d) not in NOT_SOURCES)
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def check_includes(root):
    find_folders(root)
    tops = set(subfolders(root, "."))
    errors = []
    checked = 0
    unplaced = []
    for rel in source_files(root):
        checked += 1
        folder = unplaced_folder(rel)
        if folder is not None:
            if folder not in unplaced:
                unplaced.append(folder)
                errors.append(f"{rel}: folder {folder} is placed nowhere in the layers")
            continue
        errors.extend(check_file(root, rel, tops))
    for e in errors:
        print(e)
    print(f"{checked} files checked, {len(errors)} upward includes or unplaced folders")
    return errors


def main():
    root, libraries, includes = parse_arguments(sys.argv[1:])
    root = os.path.abspath(root if root is not None else
                           os.path.join(os.path.dirname(__file__), ".."))
    failed = False
    if includes:
        failed = bool(check_includes(root))
    if libraries:
        errors = check_links(libraries)
        for e in errors:
            print(e)
        print(f"{len(libraries)} libraries checked, {len(errors)} upward links")
        failed = failed or bool(errors)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
