"""The library's exports as ctypes sees them, and how each is found.

EXPORTS lists every export of KROLib once, in ordinal order, with its C
types; tests check it against include/KROLib.def and include/KROLib.h.
On Windows the 32-bit DLL exports stdcall's decorated names (_KROFWVer@8,
and ?KROResetDefault@@YGXXZ for the one export declared the C++ way), the
64-bit DLL plain names; elsewhere the shared library exports plain names.
"""

from __future__ import annotations

import ctypes
import os
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

_c_uint8_p = ctypes.POINTER(ctypes.c_uint8)
_c_uint32_p = ctypes.POINTER(ctypes.c_uint32)

if sys.platform == "win32":
    _FUNCTYPE = ctypes.WINFUNCTYPE  # __stdcall
else:
    _FUNCTYPE = ctypes.CFUNCTYPE

#: int (*)(uint64_t bytes_read, uint64_t total, void *context): KROFWUpdateEx's progress callback.
KROFWProgress = _FUNCTYPE(ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_void_p)


@dataclass(frozen=True)
class Export:
    """One export: its C name, ordinal, result type and argument types."""

    name: str
    ordinal: int
    restype: Optional[type]
    argtypes: Sequence[type]

    def windows_name(self, pointer_size: int) -> str:
        """The name the DLL of a width exports it under."""
        if pointer_size == 8:
            return self.name
        if self.name == "KROResetDefault":  # declared the C++ way in the 32-bit DLL
            return "?KROResetDefault@@YGXXZ"
        stack_bytes = 4 * len(self.argtypes)  # every argument takes one 4-byte slot on x86
        return f"_{self.name}@{stack_bytes}"


_int = ctypes.c_int
_text = ctypes.c_char_p

EXPORTS: Sequence[Export] = (
    Export("KROResetDefault", 1, None, ()),
    Export("CloseKROService", 2, _int, ()),
    Export("KROBuzzerOn", 3, _int, ()),
    Export("KROFWUpdate", 4, _int, (_text,)),
    Export("KROFWVer", 5, _int, (_c_uint8_p, _c_uint32_p)),
    Export("KROGetID", 6, _int, (_c_uint8_p, _c_uint32_p)),
    Export("KROHWVer", 7, _int, (_c_uint8_p, _c_uint32_p)),
    Export("KROIDCode", 8, _int, (_int, _c_uint8_p, _c_uint8_p)),
    Export("KROPS2Data", 9, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROPostAmble", 10, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROPostAmblePS2", 11, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROPreAmble", 12, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROPreAmblePS2", 13, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROReadID", 14, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KRORemoveAmble", 15, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KRORemoveAmblePS2", 16, _int, (_int, _c_uint8_p, _c_uint32_p)),
    Export("KROSaveData", 17, _int, ()),
    Export("KROStatus", 18, _int, (_int, _c_uint8_p)),
    Export("KROUART", 19, _int, (_int, _c_uint8_p)),
    Export("OpenKROService", 20, _int, (_int, _text, _text, _text)),
    Export("KROFWUpdateEx", 21, _int, (_text, KROFWProgress, ctypes.c_void_p)),
)


def library_path() -> str:
    """Where the library is: $KROLIB_PATH, else the file beside this package, else the system's search
    (KROLib.dll on Windows, libkrolib.so.1 elsewhere)."""
    override = os.environ.get("KROLIB_PATH")
    if override:
        return override
    # On Linux the runtime's name is the SONAME; the development link may be beside it.
    names = ["KROLib.dll"] if sys.platform == "win32" else ["libkrolib.so.1", "libkrolib.so"]
    for name in names:
        beside = Path(__file__).resolve().parent / name
        if beside.exists():
            return str(beside)
    return names[0]


class Library:
    """The loaded library: each export is an attribute under its C name."""

    def __init__(self, path: Optional[str] = None) -> None:
        self.path = path or library_path()
        if sys.platform == "win32":
            self._dll = ctypes.WinDLL(self.path)
        else:
            self._dll = ctypes.CDLL(self.path)
        pointer_size = ctypes.sizeof(ctypes.c_void_p)
        for export in EXPORTS:
            name = export.windows_name(pointer_size) if sys.platform == "win32" else export.name
            function = self._dll[name]
            function.restype = export.restype
            function.argtypes = list(export.argtypes)
            setattr(self, export.name, function)
