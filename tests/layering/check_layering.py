#!/usr/bin/env python3
"""The folder layering the README states: each folder of src/ includes only
the src/ folders below it in the README's list (and its own, and include/).

Usage: check_layering.py README.md SRC_DIR
"""
import os
import re
import sys


def main():
    readme, src = sys.argv[1:3]
    with open(readme) as file:
        order = re.findall(r"^    src/(\w[\w-]*)/", file.read(), re.M)
    problems = []
    if len(order) < 2:
        problems.append("no list of src/ folders found in " + readme)
    known = set(order)
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in known:
            problems.append("src/%s/ is not in the README's list" % folder)
            continue
        allowed = set(order[order.index(folder):])
        for name in sorted(os.listdir(path)):
            with open(os.path.join(path, name), errors="replace") as file:
                for number, line in enumerate(file, 1):
                    found = re.match(r'\s*#\s*include\s+"([\w-]+)/', line)
                    if found and found.group(1) in known and found.group(1) not in allowed:
                        problems.append("src/%s/%s:%d includes %s/, which the README lists above %s/"
                                        % (folder, name, number, found.group(1), folder))
    for problem in problems:
        print(problem)
    print("%d folders in order: %s" % (len(order), " > ".join(order)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
