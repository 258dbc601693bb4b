#!/usr/bin/env python3
"""Checks the linked KROLib.dll, before stripping, for the two pieces of the
static runtime that keep handles across LoadLibrary/FreeLibrary: the DWARF
unwinder's frame registration (__register_frame_info) and the lock behind
thread-safe local statics (__cxa_guard_acquire). Each counts when the DLL
defines it: the startup code always holds a weak reference to the first,
which stays unresolved when no unwinder is linked.
Usage: check_runtime_free.py NM DLL"""
import subprocess
import sys

FORBIDDEN = ("__register_frame_info", "__cxa_guard_acquire")


def main():
    nm, dll = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, dll], check=True, capture_output=True, text=True).stdout.split("\n")
    # "ADDRESS TYPE NAME" for defined symbols; "w NAME" for weak ones.
    fields = [line.split() for line in symbols if line.strip()]
    names = {f[-1] for f in fields}
    defined = {f[2] for f in fields if len(f) == 3 and f[1] in "TtDdBbRr"}
    # A stripped DLL would pass whatever it links: its own entry must show.
    if not any(name.lstrip("_").startswith("DllMain") for name in names):
        print(f"{dll}: no symbols (stripped?); cannot check", file=sys.stderr)
        return 1
    found = sorted(name for name in defined for bad in FORBIDDEN if name.lstrip("_") == bad.lstrip("_"))
    for name in found:
        print(f"{dll} links {name}", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
