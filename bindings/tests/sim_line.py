"""kro-sim on one end of a socat pty pair, the other end for the library:
the rig of the bindings' tests. $KRO_SIM names kro-sim."""

from __future__ import annotations

import os
import subprocess
import tempfile
import time
from pathlib import Path
from typing import List


class SimLine:
    """Starts socat and kro-sim; `port` is the library's end. A context manager."""

    def __init__(self, *sim_args: str) -> None:
        self._folder = tempfile.TemporaryDirectory(prefix="kro-binding-")
        self.port = os.path.join(self._folder.name, "host")
        sim_port = os.path.join(self._folder.name, "reader")
        self._processes: List[subprocess.Popen] = []
        self._start(["socat", f"pty,raw,echo=0,link={self.port}", f"pty,raw,echo=0,link={sim_port}"])
        self._wait(lambda: os.path.exists(self.port) and os.path.exists(sim_port), "socat's pty pair")
        self.sim = self._start([os.environ["KRO_SIM"], "--port", sim_port, *sim_args], stdout=subprocess.PIPE)
        first = self.sim.stdout.readline()  # "serving ..." once the port is open
        if b"serving" not in first:
            raise RuntimeError(f"kro-sim did not start: {first!r}")

    def _start(self, argv: List[str], **kwargs) -> subprocess.Popen:
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, **kwargs)
        self._processes.append(process)
        return process

    @staticmethod
    def _wait(done, what: str, limit_s: float = 5.0) -> None:
        end = time.monotonic() + limit_s
        while not done():
            if time.monotonic() > end:
                raise RuntimeError(f"no {what} after {limit_s} s")
            time.sleep(0.01)

    def __enter__(self) -> "SimLine":
        return self

    def __exit__(self, *exc_info: object) -> None:
        for process in reversed(self._processes):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            if process.stdout:
                process.stdout.close()
        self._folder.cleanup()


SAMPLE_IMAGE = Path(__file__).resolve().parents[2] / "tools" / "samples" / "sample-firmware.hex"
