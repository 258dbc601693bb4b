"""A session with the reader, the Pythonic way: bytes and ints in and out,
failures raised as KROError."""

from __future__ import annotations

import ctypes
from typing import Callable, Optional, Tuple

from ._library import KROFWProgress, Library

__all__ = ["KRO_OK", "KRO_FAIL", "KRO_TIMEOUT", "KRO_OP_WRITE", "KRO_OP_READ", "KRO_OP_COMPARE", "KRO_OP_ALT",
           "KRO_MODE_SERIAL", "KRO_VERSION_BUFFER_SIZE", "KRO_ID_BUFFER_SIZE", "KRO_AFFIX_BUFFER_SIZE",
           "KRO_PS2_BLOCK_SIZE", "AFFIXES", "Progress", "KROError", "Reader", "library"]

KRO_OK = 0
KRO_FAIL = 1
KRO_TIMEOUT = 4
KRO_OP_WRITE = ord("<")
KRO_OP_READ = ord("=")
KRO_OP_COMPARE = ord(">")
KRO_OP_ALT = ord("?")
KRO_MODE_SERIAL = 50
KRO_VERSION_BUFFER_SIZE = 2048
KRO_ID_BUFFER_SIZE = 2048
KRO_AFFIX_BUFFER_SIZE = 2047
KRO_PS2_BLOCK_SIZE = 433

#: The six affix strings, by the name of their function without "KRO".
AFFIXES = ("PreAmble", "PostAmble", "RemoveAmble", "PreAmblePS2", "PostAmblePS2", "RemoveAmblePS2")

#: progress(bytes_read, total) during a firmware update; False cancels it.
Progress = Callable[[int, int], Optional[bool]]


class KROError(Exception):
    """A call the library answered with a result other than KRO_OK."""

    def __init__(self, function: str, result: int) -> None:
        super().__init__(f"{function} returned {result}")
        self.function = function
        self.result = result


_library: Optional[Library] = None


def library() -> Library:
    """The library, loaded on first use (see krolib.library_path())."""
    global _library
    if _library is None:
        _library = Library()
    return _library


def _check(function: str, result: int) -> None:
    if result != KRO_OK:
        raise KROError(function, result)


class Reader:
    """The process's serial session with the reader (the library holds one
    session a process). Use it as a context manager, or call close().

    >>> with krolib.Reader("ttyUSB0") as reader:
    ...     reader.hardware_version()
    """

    def __init__(self, port: str, baud: str = "115200", parity: str = "None", *, lib: Optional[Library] = None) -> None:
        self._lib = lib or library()
        _check("OpenKROService", self._lib.OpenKROService(KRO_MODE_SERIAL, port.encode(), str(baud).encode(), parity.encode()))
        self._open = True

    def __enter__(self) -> "Reader":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def close(self) -> None:
        """Ends the session; a second close does nothing."""
        if self._open:
            self._open = False
            _check("CloseKROService", self._lib.CloseKROService())

    def _text(self, function: str, size: int, *leading: int) -> bytes:
        buffer = (ctypes.c_uint8 * size)()
        length = ctypes.c_uint32(0)
        _check(function, getattr(self._lib, function)(*leading, buffer, ctypes.byref(length)))
        return bytes(buffer[: length.value])

    def hardware_version(self) -> bytes:
        """The hardware version text as the reader sent it."""
        return self._text("KROHWVer", KRO_VERSION_BUFFER_SIZE)

    def firmware_version(self) -> bytes:
        """The firmware version text as the reader sent it."""
        return self._text("KROFWVer", KRO_VERSION_BUFFER_SIZE)

    def _byte(self, function: str, op: int, value: int = 0) -> int:
        cell = ctypes.c_uint8(value)
        _check(function, getattr(self._lib, function)(op, ctypes.byref(cell)))
        return cell.value

    def status(self) -> int:
        """The status byte."""
        return self._byte("KROStatus", KRO_OP_READ)

    def set_status(self, value: int) -> None:
        """Writes the status byte; raises unless the reader reports it back."""
        self._byte("KROStatus", KRO_OP_WRITE, value)

    def uart(self) -> int:
        """The UART setting byte."""
        return self._byte("KROUART", KRO_OP_READ)

    def set_uart(self, value: int) -> None:
        """Writes the UART setting byte; raises unless the reader reports it back."""
        self._byte("KROUART", KRO_OP_WRITE, value)

    def id_code(self) -> Tuple[int, int]:
        """The two bytes of the ID code."""
        first, second = ctypes.c_uint8(0), ctypes.c_uint8(0)
        _check("KROIDCode", self._lib.KROIDCode(KRO_OP_READ, ctypes.byref(first), ctypes.byref(second)))
        return first.value, second.value

    def set_id_code(self, first: int, second: int) -> None:
        """Writes the ID code; raises unless the reader reports it back."""
        a, b = ctypes.c_uint8(first), ctypes.c_uint8(second)
        _check("KROIDCode", self._lib.KROIDCode(KRO_OP_WRITE, ctypes.byref(a), ctypes.byref(b)))

    def reset_default(self) -> None:
        """Makes the reader restore its defaults (the library reports nothing back)."""
        self._lib.KROResetDefault()

    def save_data(self) -> None:
        """Makes the reader save its settings."""
        _check("KROSaveData", self._lib.KROSaveData())

    def buzzer_on(self) -> None:
        """Sounds the buzzer."""
        _check("KROBuzzerOn", self._lib.KROBuzzerOn())

    def get_id(self) -> bytes:
        """The key IDs the reader sent by itself since the last command."""
        return self._text("KROGetID", KRO_ID_BUFFER_SIZE)

    def read_id(self, alternate: bool = False) -> bytes:
        """Asks the reader for a key ID (alternate: the second form of the request)."""
        return self._text("KROReadID", KRO_ID_BUFFER_SIZE, KRO_OP_ALT if alternate else KRO_OP_READ)

    def affix(self, name: str) -> bytes:
        """Gets one of the AFFIXES."""
        return self._text(self._affix_function(name), KRO_AFFIX_BUFFER_SIZE, KRO_OP_READ)

    def set_affix(self, name: str, text: bytes) -> None:
        """Sets one of the AFFIXES (at most 255 bytes)."""
        buffer = (ctypes.c_uint8 * max(1, len(text))).from_buffer_copy(text.ljust(1, b"\0"))
        length = ctypes.c_uint32(len(text))
        function = self._affix_function(name)
        _check(function, getattr(self._lib, function)(KRO_OP_WRITE, buffer, ctypes.byref(length)))

    @staticmethod
    def _affix_function(name: str) -> str:
        if name not in AFFIXES:
            raise ValueError(f"not an affix string: {name!r} (one of {', '.join(AFFIXES)})")
        return "KRO" + name

    def firmware_update(self, image_path: str, progress: Optional[Progress] = None) -> None:
        """Streams the firmware image to the reader's loader. progress(bytes_read, total)
        hears how far it got; returning False cancels the update (KROError then)."""
        if progress is None:
            _check("KROFWUpdateEx", self._lib.KROFWUpdateEx(image_path.encode(), KROFWProgress(), None))
            return

        def forward(bytes_read: int, total: int, _context: Optional[int]) -> int:
            try:
                return 0 if progress(bytes_read, total) is not False else 1
            except BaseException:
                return 1  # an exception cannot cross the library: it cancels

        callback = KROFWProgress(forward)  # held until the call returns
        _check("KROFWUpdateEx", self._lib.KROFWUpdateEx(image_path.encode(), callback, None))
