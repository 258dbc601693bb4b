#!/usr/bin/env python3
"""Checks what the SDK ZIP holds: one folder KROLib-VERSION/ with exactly the
promised files for each width packaged; each shipped program of the right
machine type, stripped, with a .gnu_debuglink to the debug file shipped
beside it, which holds the debug information; a load configuration with a
SafeSEH table in the 32-bit DLL; no build path in any file; a reference
whose index page is the manual's main page; and the version."""
import argparse
import re
import struct
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

COMMON = {
    "LICENSE.txt", "README.md", "CHANGELOG.md", "VERSION", "include/KROLib.h", "include/KROLibVersion.h",
    "lib/cmake/KROLib/KROLibConfig.cmake", "lib/cmake/KROLib/KROLibConfigVersion.cmake",
    "samples/CMakeLists.txt", "samples/sample.h", "samples/info.c", "samples/listen.c", "samples/settings.c",
    "samples/fw-update.c", "samples/kro_reader.hpp", "samples/report.cpp", "samples/sample-firmware.hex",
    "toolchains/mingw-common.cmake", "toolchains/mingw-x86.cmake", "toolchains/mingw-x64.cmake",
    "toolchains/clang-msvc-common.cmake", "toolchains/clang-msvc-x86.cmake", "toolchains/clang-msvc-x64.cmake",
    "bindings/js/package.json", "bindings/js/README.md", "bindings/js/lib/index.js", "bindings/js/lib/index.d.ts",
    "bindings/js/samples/info.js", "bindings/js/test/reader.test.js", "bindings/js/test/types.test.ts", "bindings/js/test/fetch-deps.sh",
}
PROGRAMS = ["KROLib.dll", "kro.exe", "kro-sim.exe", "kro-spy.exe"]
PER_ARCH = ({f"bin/{name}" for name in PROGRAMS} | {f"bin/{name}.debug" for name in PROGRAMS}
            | {"lib/mingw/libKROLib.dll.a", "lib/mingw/libKROLib.a", "lib/msvc/KROLib.lib", "lib/KROLib.def",
               "lib/pkgconfig/KROLib.pc"})
FORMAT = {"x86": "pei-i386", "x64": "pei-x86-64"}
REFERENCE_PAGES = {"doc/html/index.html", "doc/html/KROLib_8h.html"}
# Words of the main page's sections: the index page is the manual, not a title.
MAIN_PAGE_TEXT = ["How the library works", "Keys the reader sends by itself", "becomes part of that command's reply",
                  "The firmware image", "Ctrl-Z"]


def objdump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def sections(tool, path):
    text = objdump(tool, "-h", str(path))
    file_format = text.split("file format", 1)[1].split()[0]
    names = {line.split()[1] for line in text.splitlines() if line.strip()[:1].isdigit()}
    return file_format, names


def safe_seh_faults(image):
    """What is wrong with a 32-bit image's SafeSEH table: its load
    configuration must give one (SEHandlerTable, SEHandlerCount), and an
    image with no handlers must say it uses no SEH."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    image_base, = struct.unpack_from("<I", image, optional + 28)
    size_of_image, = struct.unpack_from("<I", image, optional + 56)
    characteristics, = struct.unpack_from("<H", image, optional + 70)
    rva, size = struct.unpack_from("<II", image, optional + 96 + 8 * 10)
    if rva == 0 or size < 0x48:
        return [f"x86/bin/KROLib.dll has no load configuration with a SafeSEH table (entry {rva:#x}, {size} bytes)"]
    for index in range(sections):
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
            "<IIII", image, optional + optional_size + 40 * index + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            config = raw_offset + rva - virtual_address
            break
    else:
        return ["x86/bin/KROLib.dll: its load configuration lies in no section"]
    table, count = struct.unpack_from("<II", image, config + 0x40)
    faults = []
    if not image_base <= table < image_base + size_of_image:
        faults.append(f"x86/bin/KROLib.dll: SEHandlerTable {table:#x} is not in the image")
    if count == 0 and not characteristics & 0x400:  # IMAGE_DLLCHARACTERISTICS_NO_SEH
        faults.append("x86/bin/KROLib.dll lists no SE handler but is not marked NO_SEH")
    return faults


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zip", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--arches", nargs="+", required=True)
    parser.add_argument("--build-path", action="append", default=[], help="a path no shipped file may hold")
    args = parser.parse_args()

    failures = []
    top = f"KROLib-{args.version}/"
    with tempfile.TemporaryDirectory() as work, zipfile.ZipFile(args.zip) as package:
        names = {name for name in package.namelist() if not name.endswith("/")}
        for name in sorted(n for n in names if not n.startswith(top)):
            failures.append(f"outside {top}: {name}")
        package.extractall(work)
        tree = Path(work) / top
        names = {name[len(top):] for name in names if name.startswith(top)}

        expected = COMMON | {f"{arch}/{name}" for arch in args.arches for name in PER_ARCH}
        listed = {name for name in names if not name.startswith("doc/html/")}
        failures += [f"missing: {name}" for name in sorted(expected - listed)]
        failures += [f"not expected: {name}" for name in sorted(listed - expected)]
        failures += [f"missing reference page: {page}" for page in sorted(REFERENCE_PAGES - names)]

        version = (tree / "VERSION").read_text().strip() if (tree / "VERSION").exists() else None
        if version != args.version:
            failures.append(f"VERSION holds {version!r}, not {args.version!r}")

        index = tree / "doc/html/index.html"
        if index.exists():
            text = re.sub(r"<[^>]+>", " ", index.read_text(errors="replace"))
            for words in MAIN_PAGE_TEXT:
                if words not in text:
                    failures.append(f"doc/html/index.html does not say '{words}': the main page is missing")

        header_page = tree / "doc/html/KROLib_8h.html"
        if header_page.exists():
            text = re.sub(r"<[^>]+>|&#160;", " ", header_page.read_text(errors="replace"))
            for function in ("OpenKROService", "KROFWUpdateEx"):
                if not re.search(r"int\s+__stdcall\s+" + function + r"\s*\(", text):
                    failures.append(f"doc/html/KROLib_8h.html: the signature of {function} lacks __stdcall")

        for name in sorted(names):
            data = (tree / name).read_bytes()
            for path in args.build_path:
                if path.encode() in data:
                    failures.append(f"{name} holds the build path {path}")

        for arch in args.arches:
            for program in PROGRAMS:
                image, debug = tree / arch / "bin" / program, tree / arch / "bin" / f"{program}.debug"
                if not image.exists() or not debug.exists():
                    continue
                file_format, image_sections = sections(args.objdump, image)
                if file_format != FORMAT[arch]:
                    failures.append(f"{arch}/bin/{program} is {file_format}, not {FORMAT[arch]}")
                if any(section.startswith(".debug_") for section in image_sections):
                    failures.append(f"{arch}/bin/{program} is not stripped: {sorted(image_sections)}")
                if ".gnu_debuglink" not in image_sections or f"{program}.debug\0".encode() not in image.read_bytes():
                    failures.append(f"{arch}/bin/{program} has no .gnu_debuglink to {program}.debug")
                if ".debug_info" not in sections(args.objdump, debug)[1]:
                    failures.append(f"{arch}/bin/{program}.debug holds no debug information")
            if arch == "x86" and (tree / "x86/bin/KROLib.dll").exists():
                failures += safe_seh_faults((tree / "x86/bin/KROLib.dll").read_bytes())

    for line in failures:
        print("package:", line)
    print(f"{0 if failures else 1} passed, {1 if failures else 0} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
