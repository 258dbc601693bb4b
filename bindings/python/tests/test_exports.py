"""krolib's table of exports against the library's own list: every export of
include/KROLib.def is there with its ordinal and its 32-bit name, and with
the C types of include/KROLib.h."""

import ctypes

import krolib
from export_list import def_exports, header_functions

C_TYPES = {
    "int": ctypes.c_int,
    "void": None,
    "const char *": ctypes.c_char_p,
    "uint8_t *": ctypes.POINTER(ctypes.c_uint8),
    "uint32_t *": ctypes.POINTER(ctypes.c_uint32),
    "void *": ctypes.c_void_p,
    "KROFWProgress": krolib.KROFWProgress,
}


def test_every_export_of_the_def_file_with_its_ordinal_and_names():
    listed = def_exports()
    assert len(listed) == 21
    assert {e.name: e.ordinal for e in krolib.EXPORTS} == {name: ordinal for name, (_, ordinal) in listed.items()}
    for export in krolib.EXPORTS:
        assert export.windows_name(4) == listed[export.name][0]
        assert export.windows_name(8) == export.name


def test_every_export_has_the_header_s_types():
    declared = header_functions()
    assert set(declared) == {e.name for e in krolib.EXPORTS}
    for export in krolib.EXPORTS:
        result, params = declared[export.name]
        assert export.restype is C_TYPES[result], export.name
        assert list(export.argtypes) == [C_TYPES[p] for p in params], export.name
