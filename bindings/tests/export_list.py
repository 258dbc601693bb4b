"""The one list of exports, read from include/KROLib.def and include/KROLib.h,
for the tests that hold each binding to it."""

from __future__ import annotations

import re
from pathlib import Path
from typing import Dict, List, Tuple

REPOSITORY = Path(__file__).resolve().parents[2]


def def_exports(path: Path = REPOSITORY / "include" / "KROLib.def") -> Dict[str, Tuple[str, int]]:
    """C name -> (the 32-bit DLL's exported name, ordinal), from lines
    such as `_KROFWVer@8 = KROFWVer@8 @5`."""
    exports = {}
    for line in path.read_text().splitlines():
        match = re.fullmatch(r"\s*(\S+)\s*=\s*([A-Za-z_]\w*)@\d+\s+@(\d+)\s*", line)
        if match:
            exports[match.group(2)] = (match.group(1), int(match.group(3)))
    return exports


def header_functions(path: Path = REPOSITORY / "include" / "KROLib.h") -> Dict[str, Tuple[str, List[str]]]:
    """C name -> (result type, parameter types) of every KROAPI declaration."""
    functions = {}
    for match in re.finditer(r"KROAPI\s+(\w+)\s+__stdcall\s+(\w+)\s*\(([^)]*)\)\s*;", path.read_text()):
        params = [] if match.group(3).strip() in ("", "void") else [p.strip() for p in match.group(3).split(",")]
        # "const char *image_path" -> "const char *": the type without the parameter's name
        types = [re.sub(r"\s*\b\w+$", "", p).replace(" *", "*").replace("*", " *").strip() for p in params]
        functions[match.group(2)] = (match.group(1), types)
    return functions
