#!/usr/bin/env python3
"""Checks KROLib.dll's export directory: module name, and exactly the 21
names with their ordinals. The 32-bit DLL exports the decorated names below
and no undecorated one; the 64-bit DLL (x64 has no stdcall decoration)
exports the plain C names at the same ordinals.
Usage: check_export_table.py OBJDUMP KROLib.dll [32|64]"""
import re
import subprocess
import sys

EXPECTED = {
    1: "?KROResetDefault@@YGXXZ",
    2: "_CloseKROService@0",
    3: "_KROBuzzerOn@0",
    4: "_KROFWUpdate@4",
    5: "_KROFWVer@8",
    6: "_KROGetID@8",
    7: "_KROHWVer@8",
    8: "_KROIDCode@12",
    9: "_KROPS2Data@12",
    10: "_KROPostAmble@12",
    11: "_KROPostAmblePS2@12",
    12: "_KROPreAmble@12",
    13: "_KROPreAmblePS2@12",
    14: "_KROReadID@12",
    15: "_KRORemoveAmble@12",
    16: "_KRORemoveAmblePS2@12",
    17: "_KROSaveData@0",
    18: "_KROStatus@8",
    19: "_KROUART@8",
    20: "_OpenKROService@16",
    21: "_KROFWUpdateEx@12",
}


def plain(name):
    """_OpenKROService@16 and ?KROResetDefault@@YGXXZ: OpenKROService, KROResetDefault."""
    return re.match(r"^[_?](\w+)@", name).group(1)


def main(objdump, dll, width):
    expected = EXPECTED if width == "32" else {ordinal: plain(name) for ordinal, name in EXPECTED.items()}
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    failures = []

    name = re.search(r"^Name\s+\S+\s+(\S+)$", text, re.M)
    if not name or name.group(1) != "KROLib.dll":
        failures.append(f"module name is {name.group(1) if name else 'missing'}, not KROLib.dll")

    base = re.search(r"Ordinal Base\s+(\d+)", text)
    table = text.split("[Ordinal/Name Pointer] Table", 1)
    if not base or len(table) != 2:
        failures.append("no export table found")
    else:
        # objdump lists each name with its ordinal less the base.
        rows = re.findall(r"^\s+\[\s*(\d+)\]\s+(\S+)\s*$", table[1], re.M)
        found = {int(index) + int(base.group(1)): export for index, export in rows}
        if found != expected:
            for ordinal in sorted(set(found) | set(expected)):
                want, got = expected.get(ordinal), found.get(ordinal)
                if want != got:
                    failures.append(f"ordinal {ordinal}: expected {want}, found {got}")

    for line in failures:
        print("export table:", line)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["32"], ["64"]):
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "32"))
