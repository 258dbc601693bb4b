#!/usr/bin/env python3
"""kro-spy as a user runs it, inside the test rig: kro on COM11, the spy
between COM12 and COM15, kro-sim on COM16; the bytes of either side also
written and read straight on the Linux ptys.

Cases (all by default):
  console-fw-update  the decoded lines on a real terminal (a tmux pane): a
                     firmware update and an info through the spy pass
  stalled-console    the spy's standard output is a pipe nobody reads: the
                     line goes on undisturbed, and once the pipe is read the
                     spy says how many decoded lines it dropped
  stream             the reader streams without a pause: the JSON lines come
                     while it streams, each a bounded event
  full-disk          the files on a tiny tmpfs that fills: said once per file,
                     the capture and the JSON lines stay whole up to the
                     failure, the relay goes on
  odd-loader-frame   a loader frame with the letter byte FF, with --jsonl:
                     the spy goes on and the next frame passes
Usage: spy_terminal_test.py BIN_DIR [CASE...]
"""
import json
import os
import select
import shutil
import subprocess
import sys
import time
import tty

BIN = sys.argv[1]
RUN = os.path.dirname(os.environ["KRO_HOST_TTY"])
HOST, SIM = os.environ["KRO_HOST_PORT"], os.environ["KRO_SIM_PORT"]
SPY_READER, SPY_SIM = os.environ["KRO_SPY_READER_PORT"], os.environ["KRO_SPY_SIM_PORT"]
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tools/samples/sample-firmware.hex")
TMUX = os.path.join(RUN, "spy-tmux.sock")
STATUS_GET = bytes([0x1B, 0x42, 0x02, 0x00, 0x00, 0x5F, 0x0D])
SKIP = 77


class Failure(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failure(what)


def wait_until(test, seconds, what):
    """what() gives the failure's message, made when the wait has run out."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.05)
    raise Failure(what())


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def kro(*args, timeout=60):
    run = subprocess.run(["wine", os.path.join(BIN, "kro.exe"), "--port", HOST] + list(args), capture_output=True,
                         timeout=timeout)
    return run.returncode, run.stdout.decode("latin-1"), run.stderr.decode("latin-1")


def state(child, log):
    """A started program's state for a failure's message: whether it still
    runs, and what it wrote so far on its standard output and error."""
    code = child.poll()
    running = "still running" if code is None else "ended with exit code %d" % code
    return "%s; standard output %r; standard error %r" % (running, read_text(log), read_text(log + ".err"))


class Programs:
    """The Wine programs a case starts, each stopped at its end."""

    def __init__(self):
        self.children = []

    def start(self, name, args, stdout_path, stdout=None):
        out = stdout if stdout is not None else open(stdout_path, "wb")
        child = subprocess.Popen(["wine", os.path.join(BIN, name)] + args, stdout=out, stderr=open(stdout_path + ".err", "wb"),
                                 stdin=subprocess.DEVNULL)
        self.children.append(child)
        return child

    def sim(self):
        log = os.path.join(RUN, "sim.log")
        child = self.start("kro-sim.exe", ["--port", SPY_SIM], log)
        wait_until(lambda: "serving" in read_text(log), 15, lambda: "kro-sim did not start in 15 s: " + state(child, log))

    def spy(self, extra, stdout=None):
        log = os.path.join(RUN, "spy.log")
        child = self.start("kro-spy.exe", ["--host", SIM, "--reader", SPY_READER] + extra, log, stdout)
        if stdout is None:
            wait_until(lambda: "watching the line" in read_text(log), 15, lambda: "kro-spy did not start in 15 s: " + state(child, log))
        else:
            time.sleep(3)  # its first line is in the pipe
        return child, log

    def stop(self):
        for child in self.children:
            if child.poll() is None:
                child.kill()
            child.wait(timeout=30)
        subprocess.run(["tmux", "-S", TMUX, "kill-server"], capture_output=True)


def open_raw(name):
    fd = os.open(os.path.join(RUN, name), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    return fd


def drain(fd, seconds):
    got = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if select.select([fd], [], [], 0.05)[0]:
            try:
                got += os.read(fd, 65536)
            except BlockingIOError:
                pass
    return got


def stream(source, sink, total, chunk=1024, pause=0.002):
    """Writes total bytes on source in chunks with short pauses (never the
    20 ms that ends an answer), reading sink as it goes; what came out."""
    got = b""
    sent = 0
    pattern = bytes(range(256)) * (chunk // 256 + 1)
    while sent < total:
        os.write(source, pattern[:chunk])
        sent += chunk
        time.sleep(pause)
        while select.select([sink], [], [], 0)[0]:
            got += os.read(sink, 65536)
    return got + drain(sink, 1.0)


def case_console_fw_update(programs):
    programs.sim()
    log = os.path.join(RUN, "spy-tmux.err")
    spy = "wine '%s' --host %s --reader %s 2>'%s'" % (os.path.join(BIN, "kro-spy.exe"), SIM, SPY_READER, log)
    subprocess.run(["tmux", "-S", TMUX, "new-session", "-d", "-x", "160", "-y", "40", spy], check=True)
    pane = lambda: subprocess.run(["tmux", "-S", TMUX, "capture-pane", "-p"], capture_output=True, text=True).stdout
    wait_until(lambda: "watching the line" in pane(), 15,
               lambda: "kro-spy did not start in the tmux pane in 15 s:\n%s\nits standard error: %r" % (pane(), read_text(log)))
    code, out, err = kro("fw-update", wine_path(os.path.abspath(SAMPLE)), timeout=120)
    expect(code == 0, "fw-update through the spy exited %d:\n%s%s" % (code, out, err))
    code, out, err = kro("info")
    expect(code == 0 and "KRO-HW 2.1" in out, "info through the spy: %d %s%s" % (code, out, err))
    wait_until(lambda: "loader 'F'" in pane() or "hardware version" in pane(), 10, lambda: "no decoded lines in the pane:\n" + pane())


def case_stalled_console(programs):
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    child, _ = programs.spy([], stdout=os.fdopen(write_end, "wb"))
    host, reader = open_raw("host"), open_raw("spysim")
    try:
        # Far more decoded lines than a pipe holds, while nobody reads it.
        got = stream(reader, host, 400 * 1024)
        expect(len(got) == 400 * 1024, "the host got %d of %d bytes with the console stalled" % (len(got), 400 * 1024))
        os.write(host, STATUS_GET)
        back = drain(reader, 0.5)
        expect(back == STATUS_GET, "a frame did not pass with the console stalled: %r" % back)
        expect(child.poll() is None, "kro-spy ended")
        out = b""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and b"could not keep up" not in out:
            if select.select([read_end], [], [], 0.2)[0]:
                out += os.read(read_end, 1 << 20)
        text = out.decode("latin-1")
        expect("decoded lines dropped from" in text and "the console could not keep up" in text,
               "no word of dropped lines once the console was read:\n" + text[-2000:])
    finally:
        os.close(host)
        os.close(reader)
        os.close(read_end)


def case_stream(programs):
    jsonl = os.path.join(RUN, "stream.jsonl")
    programs.spy(["--quiet", "--jsonl", wine_path(jsonl)])
    host, reader = open_raw("host"), open_raw("spysim")
    try:
        sizes_while_streaming = []
        got = b""
        pattern = bytes(range(256)) * 4
        for i in range(1500):  # 1.5 MB over about 3 s, never a 20 ms pause
            os.write(reader, pattern)
            time.sleep(0.002)
            while select.select([host], [], [], 0)[0]:
                got += os.read(host, 65536)
            if i == 1000:
                sizes_while_streaming.append(os.path.getsize(jsonl) if os.path.exists(jsonl) else 0)
        got += drain(host, 1.0)
        expect(len(got) == 1500 * 1024, "the host got %d of %d bytes" % (len(got), 1500 * 1024))
        expect(sizes_while_streaming[0] > 100 * 1024, "JSON lines while the stream ran: %d bytes" % sizes_while_streaming[0])
        time.sleep(1)
        lines = read_text(jsonl).splitlines()
        events = [json.loads(line) for line in lines]
        total = sum(len(e["hex"].split()) for e in events if e["dir"] == "reader")
        expect(total == 1500 * 1024, "the events hold %d of the %d bytes" % (total, 1500 * 1024))
        # An event's bytes as hex and as escaped text: 7 characters a byte at most.
        expect(max(len(line) for line in lines) < 4096 * 7 + 512, "an event of %d characters" % max(len(l) for l in lines))
    finally:
        os.close(host)
        os.close(reader)


def case_full_disk(programs):
    full = os.path.join(RUN, "full")
    os.makedirs(full, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", full], capture_output=True).returncode != 0:
        print("full-disk: skipped, cannot mount a tmpfs here")
        return SKIP
    try:
        files = {"trace": os.path.join(full, "t.txt"), "jsonl": os.path.join(full, "e.jsonl"), "pcap": os.path.join(full, "c.pcapng")}
        child, log = programs.spy(["--quiet", "--trace", wine_path(files["trace"]), "--jsonl", wine_path(files["jsonl"]),
                                   "--pcap", wine_path(files["pcap"])])
        host, reader = open_raw("host"), open_raw("spysim")
        try:
            got = b""
            for _ in range(8):  # answers of 4 KB each, with pauses: more than the disk holds
                got += stream(reader, host, 16 * 1024, chunk=512)
            expect(len(got) == 8 * 16 * 1024, "the host got %d bytes with the disk full" % len(got))
            os.write(host, STATUS_GET)
            expect(drain(reader, 0.5) == STATUS_GET, "a frame did not pass with the disk full")
        finally:
            os.close(host)
            os.close(reader)
        time.sleep(1)
        expect(child.poll() is None, "kro-spy ended on a full disk")
        err = read_text(log + ".err")
        for what in ("capture", "JSON lines", "trace"):
            expect(err.count("cannot write the %s file" % what) == 1, "the %s file's failure, said once:\n%s" % (what, err))
        shark = subprocess.run(["tshark", "-n", "-r", files["pcap"]], capture_output=True, text=True, timeout=60)
        expect(shark.returncode == 0 and "cut short" not in shark.stderr and "appears to be damaged" not in shark.stderr,
               "tshark on the capture: %d %s" % (shark.returncode, shark.stderr))
        expect(len(shark.stdout.splitlines()) > 0, "no packets in the capture before the failure")
        text = read_text(files["jsonl"])
        expect(text.endswith("\n"), "the JSON lines end with a torn line (%d bytes; %s)" %
               (len(text), {k: os.path.getsize(v) for k, v in files.items()}) + err)
        for line in text.splitlines():
            json.loads(line)
        expect(read_text(files["trace"]).endswith("\n"), "the trace ends with a torn line")
    finally:
        programs.stop()
        subprocess.run(["umount", "-l", full], capture_output=True)


def case_odd_loader_frame(programs):
    programs.sim()
    jsonl = os.path.join(RUN, "odd.jsonl")
    child, log = programs.spy(["--jsonl", wine_path(jsonl)])
    host = open_raw("host")
    try:
        for letter in (0xFF, 0x80):
            os.write(host, bytes([0x40, 0x52, letter, 0, 0, 0, 0x0D]))
            time.sleep(0.3)
    finally:
        os.close(host)
    code, out, err = kro("status", "get")
    expect(code == 0, "status get after the odd loader frames: %d %s%s\nspy: %s" % (code, out, err, read_text(log + ".err")))
    expect(child.poll() is None, "kro-spy ended: " + read_text(log + ".err"))
    time.sleep(0.5)
    names = [json.loads(line)["name"] for line in read_text(jsonl).splitlines()]
    expect("loader '\\xFF'" in names and "loader '\\x80'" in names, "the loader frames' names: %r" % names)


CASES = {
    "console-fw-update": case_console_fw_update,
    "stalled-console": case_stalled_console,
    "stream": case_stream,
    "full-disk": case_full_disk,
    "odd-loader-frame": case_odd_loader_frame,
}


def main():
    names = sys.argv[2:] or list(CASES)
    failed, skipped = [], []
    if not shutil.which("tmux"):
        sys.exit("tmux is not installed (scripts/install-deps.sh)")
    for name in names:
        programs = Programs()
        try:
            result = CASES[name](programs)
            if result == SKIP:
                skipped.append(name)
            else:
                print("%s: ok" % name)
        except (Failure, subprocess.TimeoutExpired) as error:
            print("%s: FAILED: %s" % (name, error))
            failed.append(name)
        finally:
            programs.stop()
    if failed:
        sys.exit("failed: " + ", ".join(failed))
    sys.exit(SKIP if skipped and len(skipped) == len(names) else 0)


if __name__ == "__main__":
    main()
