"""Prints the reader's versions: python3 sample.py PORT (COM5 on Windows, ttyUSB0 on Linux)."""

import sys

import krolib


def main() -> int:
    try:
        with krolib.Reader(sys.argv[1] if len(sys.argv) > 1 else "COM1") as reader:
            print("hardware:", reader.hardware_version().decode("latin-1"))
            print("firmware:", reader.firmware_version().decode("latin-1"))
    except krolib.KROError as error:
        print(error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
