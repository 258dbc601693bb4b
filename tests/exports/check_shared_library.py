#!/usr/bin/env python3
"""libkrolib.so exports every function of KROLib.def under its plain C name,
and nothing else, and its SONAME carries the major version.

Usage: check_shared_library.py NM OBJDUMP LIBRARY KROLib.def MAJOR
"""
import re
import subprocess
import sys


def main():
    nm, objdump, library, def_file, major = sys.argv[1:6]
    expected = set()
    with open(def_file) as lines:
        for line in lines:
            # "    _KROHWVer@8 = KROHWVer@8 @7": the internal name, without its decoration.
            found = re.match(r"\s+\S+\s*=\s*([A-Za-z0-9_]+)@\d+\s+@\d+", line)
            if found:
                expected.add(found.group(1))
    symbols = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    exported = {fields[2] for fields in (line.split() for line in symbols.splitlines())
                if len(fields) == 3 and fields[1] in "TW"}
    problems = []
    if not expected:
        problems.append(f"no export found in {def_file}")
    for name in sorted(expected - exported):
        problems.append(f"missing: {name}")
    for name in sorted(exported - expected):
        problems.append(f"exported but not in KROLib.def: {name}")
    headers = subprocess.run([objdump, "-p", library], check=True, capture_output=True, text=True).stdout
    soname = re.search(r"SONAME\s+(\S+)", headers)
    if not soname or soname.group(1) != f"libkrolib.so.{major}":
        problems.append(f"SONAME: {soname.group(1) if soname else 'none'}, not libkrolib.so.{major}")
    for problem in problems:
        print(problem)
    print(f"{len(expected)} functions checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
