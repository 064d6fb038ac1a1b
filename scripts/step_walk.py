# gdb script of scripts/step-walk.sh: the files and functions one
# communication step passes through. Mode "host" (WALK_MODE) stops at
# fmi2DoStep and steps line by line until it returns, stepping over the
# standard library and over the driver call; mode "integrator" stops at the
# integrator's entry and lists the frames up to the unit's step.
import os

import gdb

gdb.execute("set pagination off")
gdb.execute("set breakpoint pending on")
gdb.execute("set confirm off")
root = os.environ["WALK_ROOT"].rstrip("/") + "/"
mode = os.environ.get("WALK_MODE", "host")


# The file as the compiler was given it: relative to the build folder (two
# levels below the root) for the project's files, whichever folder a cached
# object was compiled in; absolute for the system's.
def where(frame):
    sal = frame.find_sal()
    if not sal.symtab:
        return "?"
    name = sal.symtab.filename
    if name.startswith("../../"):
        return os.path.normpath(name[len("../../"):])
    name = os.path.normpath(name)
    return name[len(root):] if name.startswith(root) else name


def run(location):
    gdb.Breakpoint(location)
    gdb.execute("run " + gdb.parameter("args") + " >/dev/null 2>&1")


seen = []
if mode == "host":
    run("fmi2DoStep")
    entry = gdb.selected_frame()
    outer = entry.older()
    seen.append((where(entry), entry.name()))
    for _ in range(100000):
        gdb.execute("step", to_string=True)
        f = gdb.selected_frame()
        if f == outer or f.older() is None:
            break
        name = where(f)
        if (name, f.name()) not in seen:
            seen.append((name, f.name()))
        own = f.type() != gdb.INLINE_FRAME
        if name.startswith("/") or name == "?" or (own and f.name() == "kernel::aadsbs"):
            gdb.execute("finish", to_string=True)
else:
    run(os.environ.get("WALK_INTEGRATOR", "dassl_driver.cpp:dasslCall"))
    f = gdb.selected_frame()
    while f is not None and not (f.name() or "").endswith("TestBody"):
        seen.append((where(f), f.name()))
        f = f.older()
for name, function in seen:
    print("walk %s %s" % (name, function))
gdb.execute("kill")
