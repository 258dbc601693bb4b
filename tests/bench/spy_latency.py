#!/usr/bin/env python3
"""Times 7-byte frames from one pty to another, from the Linux side: written
on IN, read whole on OUT. Prints the times in milliseconds, one a line.
Usage: spy_latency.py IN OUT ROUNDS"""
import os
import select
import sys
import time
import tty

FRAME = bytes([0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D])


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    return fd


def main():
    source, sink, rounds = open_raw(sys.argv[1]), open_raw(sys.argv[2]), int(sys.argv[3])
    for _ in range(rounds):
        while select.select([sink], [], [], 0)[0]:  # nothing left over from before
            os.read(sink, 4096)
        start = time.perf_counter()
        os.write(source, FRAME)
        got = b""
        while len(got) < len(FRAME):
            if not select.select([sink], [], [], 2.0)[0]:
                sys.exit("a frame did not come through within 2 s")
            got += os.read(sink, 4096)
        print("%.4f" % ((time.perf_counter() - start) * 1000.0))
        time.sleep(0.005)


if __name__ == "__main__":
    main()
