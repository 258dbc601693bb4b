"""Runs a binding's test program against kro-sim on a pty pair:
    run_against_sim.py [SIM-OPTION...] -- PROGRAM ARG...
in PROGRAM's arguments {port} is the library's end of the line and
{image} the sample firmware image. Its exit code is the program's (124
when it takes longer than a minute). $KRO_SIM names kro-sim."""

import subprocess
import sys

from sim_line import SAMPLE_IMAGE, SimLine


def main(argv):
    split = argv.index("--")
    sim_args, program = argv[:split], argv[split + 1:]
    with SimLine(*sim_args) as line:
        command = [arg.replace("{port}", line.port).replace("{image}", str(SAMPLE_IMAGE)) for arg in program]
        try:
            return subprocess.run(command, timeout=60).returncode
        except subprocess.TimeoutExpired:
            print(f"{command[0]} did not end within 60 s", file=sys.stderr)
            return 124


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
