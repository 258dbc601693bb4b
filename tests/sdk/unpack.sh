#!/usr/bin/env bash
# Makes the SDK ZIP with cpack and unpacks it into the empty folder
# WORK/unpacked, as a user would: the hosts' and the binding's tests build and
# run from that tree alone. Checks that the ZIP holds one folder, KROLib-VERSION.
# The ZIP stays in WORK/zip. Usage: unpack.sh CPACK CPACK_CONFIG VERSION WORK
set -euo pipefail
cpack=$1 config=$2 version=$3 work=$4
rm -rf "$work"
mkdir -p "$work/zip" "$work/unpacked"
"$cpack" --config "$config" -B "$work/zip" >/dev/null
zip=$work/zip/KROLib-$version.zip
python3 - "$zip" "$work/unpacked" "KROLib-$version" <<'PY'
import sys, zipfile
archive, target, top = sys.argv[1:]
with zipfile.ZipFile(archive) as package:
    tops = {name.split("/", 1)[0] for name in package.namelist()}
    if tops != {top}:
        sys.exit(f"the ZIP's top level holds {sorted(tops)}, not the one folder {top}/")
    package.extractall(target)
PY
rm -rf "$work/zip/_CPack_Packages"  # the ZIP stays, for the package check
echo "unpacked into $work/unpacked/KROLib-$version"
