"""KROLib for Python: every export of the library through ctypes
(krolib.library()), and krolib.Reader, a serial session as a context
manager whose methods take and return bytes and ints and raise KROError.

The library is KROLib.dll on Windows (either width), libkrolib.so
elsewhere; it is looked for at $KROLIB_PATH, then beside this package,
then on the system's search path.
"""

from ._library import EXPORTS, Export, KROFWProgress, Library, library_path
from . import reader as _reader
from .reader import *  # noqa: F401,F403 - the constants, Reader, KROError, library()

__all__ = ["EXPORTS", "Export", "KROFWProgress", "Library", "library_path"] + _reader.__all__
__version__ = "1.0.0"
