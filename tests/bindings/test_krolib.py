"""The Python binding: its list of functions against include/KROLib.def,
the names it resolves on Windows against the DLL of each width (read with a
small PE reader), and a session through the real library with the reader
model on a pty pair (the pty_reader program of tests/native).

Environment: KROLIB_PATH (the library), KRO_DEF (KROLib.def), KRO_PTY_READER
(the program), KRO_SAMPLE_IMAGE, KRO_WINDOWS_DLLS (KROLib.dll paths, 32- and
64-bit, separated by os.pathsep; those missing are skipped).
"""
import os
import re
import struct
import subprocess

import pytest

import krolib


def def_exports():
    """KROLib.def: {plain name: (decorated name, ordinal)}."""
    exports = {}
    with open(os.environ["KRO_DEF"]) as lines:
        for line in lines:
            found = re.match(r"\s+(\S+)\s*=\s*([A-Za-z0-9_]+)@\d+\s+@(\d+)", line)
            if found:
                exports[found.group(2)] = (found.group(1), int(found.group(3)))
    return exports


def test_every_export_of_the_def_file_is_declared_with_its_32_bit_name():
    exports = def_exports()
    assert set(krolib.FUNCTIONS) == set(exports)
    for name, (decorated, _ordinal) in exports.items():
        assert krolib.export_name(name, 32) == decorated
        assert krolib.export_name(name, 64) == name


def pe_exports(path):
    """The names in a PE file's export table, and whether it is 64-bit."""
    with open(path, "rb") as file:
        data = file.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    wide = magic == 0x20B
    export_rva = struct.unpack_from("<I", data, optional + (112 if wide else 96))[0]
    table = optional + optional_size
    spans = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(rva):
        for size, address, _raw_size, raw in spans:
            if address <= rva < address + max(size, _raw_size):
                return rva - address + raw
        raise ValueError("rva outside the sections")

    directory = offset(export_rva)
    count, names_rva = struct.unpack_from("<I", data, directory + 24)[0], struct.unpack_from("<I", data, directory + 32)[0]
    names = set()
    for i in range(count):
        start = offset(struct.unpack_from("<I", data, offset(names_rva) + 4 * i)[0])
        names.add(data[start:data.index(b"\0", start)].decode())
    return names, wide


@pytest.mark.parametrize("index", [0, 1])
def test_the_names_the_windows_path_resolves_are_in_the_dll(index):
    paths = os.environ.get("KRO_WINDOWS_DLLS", "").split(os.pathsep)
    if index >= len(paths) or not os.path.exists(paths[index]):
        pytest.skip("no DLL built at %r" % (paths[index] if index < len(paths) else None))
    names, wide = pe_exports(paths[index])
    for name in krolib.FUNCTIONS:
        assert krolib.export_name(name, 64 if wide else 32) in names


@pytest.fixture
def reader_port():
    """The reader model on a pty pair: (port path, the helper process)."""
    helper = subprocess.Popen([os.environ["KRO_PTY_READER"]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    path = helper.stdout.readline().strip()
    yield path, helper
    helper.stdin.close()
    helper.wait(timeout=10)


def test_a_reader_session_takes_and_returns_bytes_and_ints(reader_port):
    path, _helper = reader_port
    with krolib.Reader(path[len("/dev/"):]) as reader:
        assert reader.hardware_version() == b"KRO-HW 2.1"
        assert reader.firmware_version() == b"4QN7-3.2"
        reader.set_status(0x41)
        assert reader.status() == 0x41
        reader.set_id_code(0x12, 0x34)
        assert reader.id_code() == (0x12, 0x34)
        reader.set_affix("post", b"\r\n")
        assert reader.affix("post") == b"\r\n"
        reader.set_uart(7)
        assert reader.uart() == 7


def test_a_firmware_update_reports_its_progress_and_can_be_cancelled(reader_port):
    path, helper = reader_port
    image = os.environ["KRO_SAMPLE_IMAGE"]
    seen = []
    with krolib.Reader(path, baud="9600") as reader:
        reader.firmware_update(image, lambda read, total: seen.append((read, total)) or True)
        assert seen[0] == (0, os.path.getsize(image))
        assert seen[-1] == (os.path.getsize(image),) * 2
        with pytest.raises(krolib.KroError) as cancelled:
            reader.firmware_update(image, lambda read, total: False)
        assert cancelled.value.function == "KROFWUpdateEx"
        assert cancelled.value.result == krolib.FAIL
    helper.stdin.close()
    assert helper.stdout.read().count("update finished") == 1, "the cancelled update is never finished"


def test_a_failure_raises_with_the_function_and_its_result():
    with pytest.raises(krolib.KroError) as failure:
        krolib.Reader("ttyKRO-none")
    assert failure.value.function == "OpenKROService"
    assert failure.value.result == krolib.FAIL
