#!/usr/bin/env python3
"""Makes the SDK ZIP with cpack and checks what it holds: exactly the promised
files for each width packaged; each DLL of the right machine type, stripped,
with a .gnu_debuglink to the debug file shipped beside it, which holds the
debug information; the HTML reference; and the version."""
import argparse
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

COMMON = {
    "LICENSE.txt", "README.md", "VERSION", "include/KROLib.h", "include/KROLibVersion.h",
    "lib/cmake/KROLib/KROLibConfig.cmake", "lib/cmake/KROLib/KROLibConfigVersion.cmake",
    "samples/CMakeLists.txt", "samples/host.c", "samples/host.cpp",
}
PER_ARCH = {"bin/KROLib.dll", "bin/KROLib.dll.debug", "bin/kro.exe", "bin/kro-sim.exe",
            "lib/KROLib.lib", "lib/libKROLib.dll.a"}
FORMAT = {"x86": "pei-i386", "x64": "pei-x86-64"}
REFERENCE_PAGES = {"doc/html/index.html", "doc/html/KROLib_8h.html"}


def sections(objdump, path):
    text = subprocess.run([objdump, "-h", str(path)], check=True, capture_output=True, text=True).stdout
    file_format = text.split("file format", 1)[1].split()[0]
    names = {line.split()[1] for line in text.splitlines() if line.strip()[:1].isdigit()}
    return file_format, names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--arches", nargs="+", required=True)
    args = parser.parse_args()

    failures = []
    with tempfile.TemporaryDirectory() as work:
        subprocess.run([args.cpack, "--config", args.config, "-B", work], check=True, stdout=subprocess.DEVNULL)
        archive = Path(work) / f"KROLib-{args.version}.zip"
        with zipfile.ZipFile(archive) as package:
            names = {name for name in package.namelist() if not name.endswith("/")}
            package.extractall(Path(work) / "tree")
        tree = Path(work) / "tree"

        expected = COMMON | {f"{arch}/{name}" for arch in args.arches for name in PER_ARCH}
        listed = {name for name in names if not name.startswith("doc/html/")}
        for name in sorted(expected - listed):
            failures.append(f"missing: {name}")
        for name in sorted(listed - expected):
            failures.append(f"not expected: {name}")
        for page in sorted(REFERENCE_PAGES - names):
            failures.append(f"missing reference page: {page}")

        version = (tree / "VERSION").read_text().strip() if (tree / "VERSION").exists() else None
        if version != args.version:
            failures.append(f"VERSION holds {version!r}, not {args.version!r}")

        for arch in args.arches:
            dll, debug = tree / arch / "bin/KROLib.dll", tree / arch / "bin/KROLib.dll.debug"
            if not dll.exists() or not debug.exists():
                continue
            file_format, dll_sections = sections(args.objdump, dll)
            if file_format != FORMAT[arch]:
                failures.append(f"{arch}/bin/KROLib.dll is {file_format}, not {FORMAT[arch]}")
            if any(name.startswith(".debug_") for name in dll_sections):
                failures.append(f"{arch}/bin/KROLib.dll is not stripped: {sorted(dll_sections)}")
            link = dll.read_bytes()
            if ".gnu_debuglink" not in dll_sections or b"KROLib.dll.debug\0" not in link:
                failures.append(f"{arch}/bin/KROLib.dll has no .gnu_debuglink to KROLib.dll.debug")
            if ".debug_info" not in sections(args.objdump, debug)[1]:
                failures.append(f"{arch}/bin/KROLib.dll.debug holds no debug information")

    for line in failures:
        print("package:", line)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
