"""krolib.Reader through the real library against kro-sim on a pty pair.
Needs the native library ($KROLIB_PATH) and kro-sim ($KRO_SIM); the native
build's CTest gives both."""

import os

import pytest

import krolib
from sim_line import SAMPLE_IMAGE, SimLine

pytestmark = pytest.mark.skipif(not os.environ.get("KRO_SIM") or not os.environ.get("KROLIB_PATH"),
                                reason="needs $KRO_SIM and $KROLIB_PATH (the native build's CTest sets them)")


@pytest.fixture
def reader():
    with SimLine("--hw-version", "HW\\x00 py", "--key", "") as line, krolib.Reader(line.port) as session:
        yield session


def test_versions_come_back_as_bytes(reader):
    assert reader.hardware_version() == b"HW\x00 py"
    assert reader.firmware_version() == b"4QN7-3.2"


def test_settings_written_and_read_back(reader):
    cases = [
        (reader.set_status, reader.status, (0x5A,), 0x5A),
        (reader.set_uart, reader.uart, (0x03,), 0x03),
        (reader.set_id_code, reader.id_code, (0x12, 0xFE), (0x12, 0xFE)),
        (lambda text: reader.set_affix("PostAmble", text), lambda: reader.affix("PostAmble"), (b"\r\n\x00",), b"\r\n\x00"),
    ]
    for write, read, args, expected in cases:
        write(*args)
        assert read() == expected


def test_a_refused_call_raises_with_function_and_result():
    with pytest.raises(krolib.KROError) as refused:
        krolib.Reader("/nonexistent/ttyKRO")
    assert (refused.value.function, refused.value.result) == ("OpenKROService", krolib.KRO_FAIL)
    with SimLine() as line, krolib.Reader(line.port) as session:
        with pytest.raises(krolib.KROError) as too_long:
            session.set_affix("PreAmble", b"x" * 256)
        assert too_long.value.function == "KROPreAmble"
        with pytest.raises(ValueError):
            session.affix("Preamble")


def test_firmware_update_reports_progress_and_can_be_cancelled(reader):
    heard = []
    reader.firmware_update(str(SAMPLE_IMAGE), lambda done, total: heard.append((done, total)))
    size = SAMPLE_IMAGE.stat().st_size
    assert heard[0] == (0, size) and heard[-1] == (size, size)
    assert all(a[0] <= b[0] for a, b in zip(heard, heard[1:]))
    with pytest.raises(krolib.KROError) as cancelled:
        reader.firmware_update(str(SAMPLE_IMAGE), lambda done, total: done == 0)
    assert cancelled.value.function == "KROFWUpdateEx"
