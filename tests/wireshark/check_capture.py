#!/usr/bin/env python3
"""Opens kro-spy's captures with tshark and tools/wireshark/kro.lua and
checks, frame for frame, that the dissector decodes what kro-spy wrote to
its JSON lines in the same run.

Usage: check_capture.py TSHARK KRO_LUA CAPTURE.pcapng EVENTS.jsonl [CAPTURE EVENTS ...]
"""
import json
import subprocess
import sys

FIELDS = ["frame.time_epoch", "kro.dir", "kro.kind", "kro.hex", "kro.name", "kro.check", "kro.request",
          "kro.request_name", "kro.delay_ms", "kro.late", "kro.overlap", "kro.ambiguous", "kro.continued",
          "kro.other_request"]


def decoded(tshark, lua, capture):
    command = [tshark, "-n", "-X", "lua_script:" + lua, "-r", capture, "-T", "fields", "-E", "separator=/t",
               "-E", "occurrence=f"]
    for field in FIELDS:
        command += ["-e", field]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        sys.exit("tshark failed on %s:\n%s" % (capture, run.stderr))
    return [dict(zip(FIELDS, line.split("\t"))) for line in run.stdout.splitlines()]


def check(tshark, lua, capture, jsonl):
    with open(jsonl, encoding="utf-8") as lines:
        events = [json.loads(line) for line in lines if line.strip()]
    frames = decoded(tshark, lua, capture)
    faults = []
    if len(frames) != len(events):
        faults.append("%d frames in the capture, %d JSON lines" % (len(frames), len(events)))
    if not events:
        faults.append("no events recorded")
    first_time = float(frames[0]["frame.time_epoch"]) if frames else 0.0
    for number, (frame, event) in enumerate(zip(frames, events), 1):
        def expect(what, got, wanted):
            if got != wanted:
                faults.append("frame %d %s: dissector %r, kro-spy %r" % (number, what, got, wanted))
        expect("dir", frame["kro.dir"], event["dir"])
        expect("kind", frame["kro.kind"], event["kind"])
        expect("hex", frame["kro.hex"], event["hex"])
        expect("name", frame["kro.name"], event["name"])
        expect("late", frame["kro.late"] in ("1", "True"), event["late"])
        for flag in ("overlap", "ambiguous", "continued"):
            expect(flag, frame["kro." + flag] in ("1", "True"), event.get(flag, False))
        if event.get("overlap") or event.get("ambiguous"):
            expect("earlier request", frame["kro.other_request"],
                   event.get("earlier_request", event.get("other_request")))
        if event["kind"] == "command":
            expect("check", frame["kro.check"], event["check"])
        if "request" in event:
            expect("request", frame["kro.request"], event["request"])
            expect("request name", frame["kro.request_name"], event["request_name"])
            expect("delay", round(float(frame["kro.delay_ms"]), 1), event["delay_ms"])
        # The time stamps keep the events' spacing, to a millisecond.
        spacing = (float(frame["frame.time_epoch"]) - first_time) * 1000.0
        if abs(spacing - (event["t_ms"] - events[0]["t_ms"])) > 1.0:
            faults.append("frame %d time: %.1f ms after the first, kro-spy %.1f" %
                          (number, spacing, event["t_ms"] - events[0]["t_ms"]))
    return faults, len(frames)


def main():
    tshark, lua, pairs = sys.argv[1], sys.argv[2], sys.argv[3:]
    if not pairs or len(pairs) % 2:
        sys.exit(__doc__)
    failed = False
    for capture, jsonl in zip(pairs[0::2], pairs[1::2]):
        faults, count = check(tshark, lua, capture, jsonl)
        for fault in faults:
            print("%s: %s" % (capture, fault))
        print("%s: %d frames, %s" % (capture, count, "decoded as recorded" if not faults else "FAULTS"))
        failed = failed or bool(faults)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
