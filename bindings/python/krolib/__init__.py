"""KROLib for Python: every function of the library through ctypes, and a
Pythonic layer over a serial session (:class:`Reader`).

On Windows the package loads ``KROLib.dll`` (``__stdcall``; the 32-bit DLL
exports decorated names, the 64-bit one plain names); on Linux it loads
``libkrolib.so.1``. The library is looked for at ``KROLIB_PATH`` (a file), next
to this package, then where the system's loader looks.

The library keeps one session per process: one :class:`Reader` at a time.
"""
from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import Callable, Dict, List, Optional, Tuple

OK = 0
FAIL = 1
TIMEOUT = 4
MODE_SERIAL = 50
MODE_PS2 = 0
OP_WRITE = ord("<")
OP_READ = ord("=")
OP_COMPARE = ord(">")
OP_ALT = ord("?")
VERSION_BUFFER_SIZE = 2048
ID_BUFFER_SIZE = 2048
AFFIX_BUFFER_SIZE = 2047
PS2_BLOCK_SIZE = 433

_WINDOWS = sys.platform == "win32"
_FUNCTYPE = ctypes.WINFUNCTYPE if _WINDOWS else ctypes.CFUNCTYPE  # type: ignore[attr-defined]

#: KROFWProgress: (bytes_read, total, context) -> 0 to go on, anything else cancels.
PROGRESS = _FUNCTYPE(ctypes.c_int, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_void_p)

_u8p = ctypes.POINTER(ctypes.c_uint8)
_u32p = ctypes.POINTER(ctypes.c_uint32)
_text = ctypes.c_char_p

#: Every function of KROLib.h: name -> (result type, argument types). The
#: tests check this list against include/KROLib.def.
FUNCTIONS: Dict[str, Tuple[Optional[type], List[type]]] = {
    "OpenKROService": (ctypes.c_int, [ctypes.c_int, _text, _text, _text]),
    "CloseKROService": (ctypes.c_int, []),
    "KROHWVer": (ctypes.c_int, [_u8p, _u32p]),
    "KROFWVer": (ctypes.c_int, [_u8p, _u32p]),
    "KROStatus": (ctypes.c_int, [ctypes.c_int, _u8p]),
    "KROUART": (ctypes.c_int, [ctypes.c_int, _u8p]),
    "KROIDCode": (ctypes.c_int, [ctypes.c_int, _u8p, _u8p]),
    "KROResetDefault": (None, []),
    "KROSaveData": (ctypes.c_int, []),
    "KROBuzzerOn": (ctypes.c_int, []),
    "KROGetID": (ctypes.c_int, [_u8p, _u32p]),
    "KROReadID": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROPreAmble": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROPostAmble": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KRORemoveAmble": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROPreAmblePS2": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROPostAmblePS2": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KRORemoveAmblePS2": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROPS2Data": (ctypes.c_int, [ctypes.c_int, _u8p, _u32p]),
    "KROFWUpdate": (ctypes.c_int, [_text]),
    "KROFWUpdateEx": (ctypes.c_int, [_text, PROGRESS, ctypes.c_void_p]),
}

#: The affix strings by name, for Reader.affix and Reader.set_affix.
AFFIXES = {
    "pre": "KROPreAmble",
    "post": "KROPostAmble",
    "remove": "KRORemoveAmble",
    "pre_ps2": "KROPreAmblePS2",
    "post_ps2": "KROPostAmblePS2",
    "remove_ps2": "KRORemoveAmblePS2",
}


def export_name(name: str, pointer_bits: int) -> str:
    """The name a Windows DLL of that width exports the function under:
    plain in the 64-bit DLL; in the 32-bit one the stdcall decoration
    (_NAME@BYTES, every argument taking 4 bytes), KROResetDefault as C++."""
    if pointer_bits == 64:
        return name
    if name == "KROResetDefault":
        return "?KROResetDefault@@YGXXZ"
    return "_%s@%d" % (name, 4 * len(FUNCTIONS[name][1]))


class KroError(Exception):
    """A library function returned a result other than OK."""

    def __init__(self, function: str, result: int) -> None:
        super().__init__("%s returned %d" % (function, result))
        self.function = function
        self.result = result


def _candidates() -> List[str]:
    names = ["KROLib.dll"] if _WINDOWS else ["libkrolib.so.1", "libkrolib.so"]
    found = []
    if os.environ.get("KROLIB_PATH"):
        found.append(os.environ["KROLIB_PATH"])
    here = Path(__file__).resolve().parent
    found += [str(here / name) for name in names if (here / name).exists()]
    return found + names


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the library (path, else as the module's docstring says) and
    declares every function of FUNCTIONS on it."""
    loader = ctypes.WinDLL if _WINDOWS else ctypes.CDLL  # type: ignore[attr-defined]
    errors = []
    for candidate in [path] if path else _candidates():
        try:
            library = loader(candidate)
            break
        except OSError as error:
            errors.append("%s: %s" % (candidate, error))
    else:
        raise OSError("KROLib not found: " + "; ".join(errors))
    bits = ctypes.sizeof(ctypes.c_void_p) * 8
    for name, (result, arguments) in FUNCTIONS.items():
        function = getattr(library, export_name(name, bits) if _WINDOWS else name)
        function.restype = result
        function.argtypes = arguments
        setattr(library, name, function)
    return library


class Reader:
    """A serial session with the reader, closed at the end of a ``with``.

    >>> with Reader("ttyUSB0") as reader:
    ...     reader.hardware_version()
    b'KRO-HW 2.1'
    """

    def __init__(self, port: str, baud: str = "115200", parity: str = "None",
                 library: Optional[ctypes.CDLL] = None) -> None:
        self._lib = library or load_library()
        self._check("OpenKROService", self._lib.OpenKROService(MODE_SERIAL, port.encode(), baud.encode(),
                                                              parity.encode()))

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the session."""
        self._lib.CloseKROService()

    @staticmethod
    def _check(function: str, result: int) -> None:
        if result != OK:
            raise KroError(function, result)

    def _text(self, function: str, size: int, *arguments: int) -> bytes:
        buffer = (ctypes.c_uint8 * size)()
        length = ctypes.c_uint32(0)
        self._check(function, getattr(self._lib, function)(*arguments, buffer, ctypes.byref(length)))
        return bytes(buffer[:length.value])

    def hardware_version(self) -> bytes:
        """The reader's hardware version text."""
        return self._text("KROHWVer", VERSION_BUFFER_SIZE)

    def firmware_version(self) -> bytes:
        """The reader's firmware version text."""
        return self._text("KROFWVer", VERSION_BUFFER_SIZE)

    def _byte(self, function: str, op: int, value: int = 0) -> int:
        cell = ctypes.c_uint8(value)
        self._check(function, getattr(self._lib, function)(op, ctypes.byref(cell)))
        return cell.value

    def status(self) -> int:
        """The status byte."""
        return self._byte("KROStatus", OP_READ)

    def set_status(self, value: int) -> None:
        self._byte("KROStatus", OP_WRITE, value)

    def uart(self) -> int:
        """The UART setting byte."""
        return self._byte("KROUART", OP_READ)

    def set_uart(self, value: int) -> None:
        self._byte("KROUART", OP_WRITE, value)

    def id_code(self) -> Tuple[int, int]:
        """The two bytes of the ID code."""
        first, second = ctypes.c_uint8(0), ctypes.c_uint8(0)
        self._check("KROIDCode", self._lib.KROIDCode(OP_READ, ctypes.byref(first), ctypes.byref(second)))
        return first.value, second.value

    def set_id_code(self, first: int, second: int) -> None:
        a, b = ctypes.c_uint8(first), ctypes.c_uint8(second)
        self._check("KROIDCode", self._lib.KROIDCode(OP_WRITE, ctypes.byref(a), ctypes.byref(b)))

    def read_id(self, alt: bool = False) -> bytes:
        """Asks the reader for the key's ID (alt: the second form)."""
        return self._text("KROReadID", ID_BUFFER_SIZE, OP_ALT if alt else 0)

    def get_id(self) -> bytes:
        """What the reader sent by itself since the last command."""
        return self._text("KROGetID", ID_BUFFER_SIZE)

    def affix(self, name: str) -> bytes:
        """An affix string: pre, post, remove, pre_ps2, post_ps2, remove_ps2."""
        return self._text(AFFIXES[name], AFFIX_BUFFER_SIZE, OP_READ)

    def set_affix(self, name: str, text: bytes) -> None:
        """Sets an affix string (at most 255 bytes)."""
        buffer = (ctypes.c_uint8 * AFFIX_BUFFER_SIZE).from_buffer_copy(text.ljust(AFFIX_BUFFER_SIZE, b"\0"))
        length = ctypes.c_uint32(len(text))
        self._check(AFFIXES[name], getattr(self._lib, AFFIXES[name])(OP_WRITE, buffer, ctypes.byref(length)))

    def buzzer(self) -> None:
        self._check("KROBuzzerOn", self._lib.KROBuzzerOn())

    def save(self) -> None:
        """Makes the reader keep its settings."""
        self._check("KROSaveData", self._lib.KROSaveData())

    def reset_defaults(self) -> None:
        self._lib.KROResetDefault()

    def firmware_update(self, image_path: str,
                        progress: Optional[Callable[[int, int], bool]] = None) -> None:
        """Updates the firmware from a text image file. progress(bytes_read,
        total) is called as the image is read; returning False cancels."""
        callback = PROGRESS(lambda read, total, _context: 0 if progress is None or progress(read, total) else 1)
        self._check("KROFWUpdateEx", self._lib.KROFWUpdateEx(os.fsencode(image_path), callback, None))
