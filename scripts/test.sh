#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
# the native wire-format tests under ASan/UBSan, then the whole suite of the
# DLL's tests under Wine for the 32-bit and for the 64-bit DLL (each program
# in its own rig of private prefix, socat pair and Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build/native -j "$jobs"
(cd build/native && ctest --output-on-failure -j "$jobs")

# Wine programs measure waits of a few hundred ms: a few at a time keeps a
# small machine from stretching them.
wine_jobs=$(( jobs < 4 ? jobs : 4 ))
# The 64-bit build first: the 32-bit build's SDK ZIP holds both widths.
for build in win64:mingw-x86_64 win:mingw-i686; do
  dir=build/${build%%:*}
  extra=()
  [ "$dir" = build/win ] && extra=(-DKRO_PACKAGE_WITH="$PWD/build/win64")
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/${build#*:}.cmake -DCMAKE_BUILD_TYPE=Release "${extra[@]}"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$wine_jobs")
done
