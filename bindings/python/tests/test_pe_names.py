"""Every name the Windows path of krolib resolves is exported by the DLL of
each width, at the ordinal krolib expects. The DLLs are named by $KRO_DLL
(one path, or several joined by the path separator); without it, the two
built ones in build/win and build/win64, of which those not built are skipped."""

import os

import pefile
import pytest

import krolib
from conftest import REPOSITORY

_MACHINE_POINTER_SIZE = {0x14C: 4, 0x8664: 8}  # IMAGE_FILE_MACHINE_I386, _AMD64


def _dlls():
    named = os.environ.get("KRO_DLL")
    if named:
        return [(path, True) for path in named.split(os.pathsep)]
    return [(str(REPOSITORY / "build" / width / "bin" / "KROLib.dll"), False) for width in ("win", "win64")]


@pytest.mark.parametrize("path,required", _dlls())
def test_the_dll_exports_every_name_krolib_resolves(path, required):
    if not os.path.exists(path):
        if required:
            pytest.fail(f"{path} does not exist")
        pytest.skip(f"{path} is not built")
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    exported = {symbol.name.decode(): symbol.ordinal for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols if symbol.name}
    pointer_size = _MACHINE_POINTER_SIZE[pe.FILE_HEADER.Machine]
    for export in krolib.EXPORTS:
        name = export.windows_name(pointer_size)
        assert exported.get(name) == export.ordinal, f"{name} in {path}"
