#!/usr/bin/env python3
"""Builds the static LAPACK, BLAS and libf2c libraries of the Windows unit
with the MinGW-w64 cross compilers, from the unpacked source packages in
CACHE/src (see win64-deps.sh), into CACHE/lib.

Only the routines the project reaches are built: the entries declared in
numerics/lapack_entries.h, and then, wave by wave, every routine an object
built so far leaves undefined (read from the object with the cross nm),
until no new one appears.

Usage: win64_numerics.py CACHE
"""
import concurrent.futures
import glob
import os
import re
import subprocess
import sys

PREFIX = "x86_64-w64-mingw32-"
FC = PREFIX + "gfortran-posix"
CC = PREFIX + "gcc-posix"
# The distribution's flags for LAPACK that change code (the rest is debug
# information and hardening that MinGW does not offer).
FFLAGS = ["-O2", "-frecursive"]
F2C_MEMBERS = ["s_cat", "f77_aloc", "exit_"]
JOBS = min(6, os.cpu_count() or 1)


def run(cmd, cwd=None):
    done = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("failed: " + " ".join(cmd) + "\n" + done.stdout + done.stderr)
    return done.stdout


def routine_sources(lapack):
    """Routine name (lower case, as the linker sees it less the '_') -> source."""
    found = {}
    for folder, kind in (("INSTALL", "lapack"), ("BLAS/SRC", "blas"), ("SRC", "lapack")):
        for path in glob.glob(os.path.join(lapack, folder, "*")):
            base, ext = os.path.splitext(os.path.basename(path))
            if ext.lower() in (".f", ".f90") and base.lower() not in found:
                found[base.lower()] = (path, kind)
    return found


def roots(repo):
    with open(os.path.join(repo, "numerics", "lapack_entries.h")) as f:
        text = f.read()
    return set(re.findall(r"\b([a-z][a-z0-9]*)_\(", text))


def undefined(obj):
    out = run([PREFIX + "nm", "-u", obj])
    return {m.group(1) for m in re.finditer(r"\bU ([a-z][a-z0-9]*)_$", out, re.M)}


def build_lapack(cache, repo):
    lapack = glob.glob(os.path.join(cache, "src", "lapack", "lapack-*"))[0]
    out = os.path.join(cache, "obj", "lapack")
    os.makedirs(out, exist_ok=True)
    flags = FFLAGS + ["-J", out]
    # The modules the Fortran 90 routines use, first.
    for module in ("la_constants.f90", "la_xisnan.F90"):
        run([FC] + flags + ["-c", os.path.join(lapack, "SRC", module), "-o",
                            os.path.join(out, module.split(".")[0] + ".o")])
    sources = routine_sources(lapack)

    def compile_one(name):
        path, kind = sources[name]
        obj = os.path.join(out, name + ".o")
        run([FC] + flags + ["-c", path, "-o", obj])
        return name, kind, obj

    wanted = {n for n in roots(repo) if n in sources}
    built = {}
    with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
        while wanted:
            new = set()
            for name, kind, obj in pool.map(compile_one, sorted(wanted)):
                built[name] = (kind, obj)
                new |= undefined(obj)
            wanted = {n for n in new if n in sources and n not in built}
    lib = os.path.join(cache, "lib")
    for kind, extra in (("lapack", ["la_constants.o", "la_xisnan.o"]), ("blas", [])):
        archive = os.path.join(lib, "lib%s.a" % kind)
        if os.path.exists(archive):
            os.remove(archive)
        objs = sorted(o for k, o in built.values() if k == kind)
        run([PREFIX + "ar", "rcs", archive] + objs + [os.path.join(out, e) for e in extra])
    print("win64 numerics: %d LAPACK and BLAS routines of %d" % (len(built), len(sources)))


def build_f2c(cache):
    src = glob.glob(os.path.join(cache, "src", "f2c", "libf2c2-*"))[0]
    out = os.path.join(cache, "obj", "f2c")
    os.makedirs(out, exist_ok=True)
    for header in ("f2c", "sysdep1", "signal1"):
        with open(os.path.join(src, header + ".h0")) as f, \
                open(os.path.join(out, header + ".h"), "w") as g:
            g.write(f.read())
    objs = []
    for member in F2C_MEMBERS:
        obj = os.path.join(out, member + ".o")
        run([CC, "-O2", "-I", out, "-I", src, "-c", os.path.join(src, member + ".c"), "-o", obj])
        objs.append(obj)
    archive = os.path.join(cache, "lib", "libf2c.a")
    if os.path.exists(archive):
        os.remove(archive)
    run([PREFIX + "ar", "rcs", archive] + objs)


def main():
    cache = os.path.abspath(sys.argv[1])
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    os.makedirs(os.path.join(cache, "lib"), exist_ok=True)
    build_lapack(cache, repo)
    build_f2c(cache)


if __name__ == "__main__":
    main()
