#!/usr/bin/env python3
"""Points a 32-bit PE image's load configuration entry (data directory 10) at
its _load_config_used structure, which this GNU ld does not do by itself.
The structure's address comes from the image's own symbol table (nm), its
size from the structure's first field. Usage: pe_load_config.py NM IMAGE"""
import struct
import subprocess
import sys

LOAD_CONFIG = 10
SYMBOL = "__load_config_used"  # the C name _load_config_used with the i386 underscore


def main(nm, path):
    symbols = subprocess.run([nm, path], check=True, capture_output=True, text=True).stdout.split("\n")
    address = next((int(line.split()[0], 16) for line in symbols if line.endswith(" " + SYMBOL)), None)
    if address is None:
        sys.exit(f"{path}: no symbol {SYMBOL}")
    image = bytearray(open(path, "rb").read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x10B:
        sys.exit(f"{path}: not a 32-bit PE image")
    image_base = struct.unpack_from("<I", image, optional + 28)[0]
    rva = address - image_base
    for index in range(sections):
        header = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        if virtual_address <= rva < virtual_address + min(virtual_size, raw_size):
            size = struct.unpack_from("<I", image, raw_offset + rva - virtual_address)[0]
            break
    else:
        sys.exit(f"{path}: {SYMBOL} lies in no section's data")
    struct.pack_into("<II", image, optional + 96 + 8 * LOAD_CONFIG, rva, size)
    open(path, "wb").write(image)


if __name__ == "__main__":
    main(*sys.argv[1:])
