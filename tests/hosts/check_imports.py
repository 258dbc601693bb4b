#!/usr/bin/env python3
"""Checks that each program imports from KROLib.dll exactly the names that
the DLL exports: every import resolves to a decorated export name."""
import re
import subprocess
import sys


def objdump(tool, path):
    return subprocess.run([tool, "-p", path], check=True, capture_output=True, text=True).stdout


def exports(text):
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    return set(re.findall(r"^\s+\[\s*\d+\]\s+(\S+)\s*$", table, re.M))


def imports_from_krolib(text):
    block = re.search(r"DLL Name: KROLib\.dll\n.*?\n(.*?)\n\s*\n", text, re.S)
    if not block:
        return set()
    return set(re.findall(r"^\s+[0-9a-f]+\s+\d+\s+(\S+)\s*$", block.group(1), re.M))


def main(tool, dll, programs):
    exported = exports(objdump(tool, dll))
    failed = 0
    for program in programs:
        imported = imports_from_krolib(objdump(tool, program))
        if imported != exported:
            failed += 1
            print(f"{program}: imports {sorted(imported - exported)} not exported; "
                  f"exports {sorted(exported - imported)} not imported")
    print(f"{len(programs) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit("usage: check_imports.py OBJDUMP KROLib.dll PROGRAM...")
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3:]))
