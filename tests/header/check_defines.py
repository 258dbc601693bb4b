#!/usr/bin/env python3
"""Checks the public headers' constants: each KRO_ macro is defined once,
with its doc comment (/** ... */) right before the #define and nothing after
its value (the reference would show a trailing comment as part of it), and
the constants a host needs are all there.
Usage: check_defines.py HEADER..."""
import re
import sys

REQUIRED = {
    "KRO_OP_WRITE", "KRO_OP_READ", "KRO_OP_COMPARE", "KRO_OP_ALT", "KRO_MODE_SERIAL", "KRO_MODE_PS2",
    "KRO_OK", "KRO_FAIL", "KRO_TIMEOUT", "KRO_VERSION_MAJOR", "KRO_VERSION_MINOR", "KRO_VERSION_PATCH",
    "KRO_VERSION",
}
DEFINE = re.compile(r"^#define\s+(KRO_\w+)(.*)$")


def check(path, seen, failures):
    lines = open(path, encoding="utf-8").read().split("\n")
    for number, line in enumerate(lines, 1):
        match = DEFINE.match(line)
        if not match:
            continue
        name, value = match.group(1), match.group(2)
        where = f"{path}:{number}: {name}"
        if name in seen:
            failures.append(f"{where} defined again (first at {seen[name]})")
        seen[name] = f"{path}:{number}"
        if "/*" in value or "//" in value:
            failures.append(f"{where} has a comment after its value")
        before = lines[number - 2].rstrip() if number > 1 else ""
        start = number - 2
        while start >= 0 and "/*" not in lines[start]:
            start -= 1
        if not before.endswith("*/") or start < 0 or not lines[start].lstrip().startswith("/**"):
            failures.append(f"{where} has no doc comment right before it")


def main(headers):
    seen, failures = {}, []
    for path in headers:
        check(path, seen, failures)
    failures += [f"{name} is not defined" for name in sorted(REQUIRED - set(seen))]
    for line in failures:
        print(line)
    print(f"{len(seen)} constants checked, {len(failures)} faults")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
