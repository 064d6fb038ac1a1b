#!/usr/bin/env python3
"""The Windows unit's tables, as the cross objdump reads them from the DLL
packed in the .fmu: it exports exactly the names of the version script and
imports from the system's DLLs alone (KERNEL32 and the C runtime), and stays
within 3 MB (of the optimized library only what the dense LU reaches).

Usage: dll_tables.py OBJDUMP FMU VERSION_SCRIPT
"""
import os
import re
import subprocess
import sys
import tempfile
import zipfile

objdump, fmu, version_script = sys.argv[1:4]
with open(version_script) as f:
    wanted = sorted(re.findall(r"^    ([A-Za-z0-9_]+);$", f.read(), re.M))
with tempfile.TemporaryDirectory() as folder, zipfile.ZipFile(fmu) as archive:
    dll = archive.extract("binaries/win64/marvektolenbusk.dll", folder)
    table = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    size = os.path.getsize(dll)

exports_part = table.split("[Ordinal/Name Pointer] Table", 1)
exports = sorted(re.findall(r"^\s+\[\s*\d+\] ([A-Za-z0-9_]+)$", exports_part[1], re.M)) \
    if len(exports_part) == 2 else []
imports = sorted(re.findall(r"^\s+DLL Name: (\S+)$", table, re.M))
failures = []
if len(wanted) != 35 or exports != wanted:
    failures.append("exports %s, wanted the %d names %s" % (exports, len(wanted), wanted))
if [name.lower() for name in imports] != ["kernel32.dll", "msvcrt.dll"]:
    failures.append("imports from %s, wanted KERNEL32.dll and msvcrt.dll alone" % imports)
if size > 3000000:
    failures.append("the DLL has %d bytes, more than 3 MB" % size)
for failure in failures:
    print(failure)
print("%d exports, imports from %s, %d bytes" % (len(exports), ", ".join(imports), size))
sys.exit(1 if failures else 0)
