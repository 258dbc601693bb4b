#!/usr/bin/env bash
# Installs the cross toolchain, Wine (32-bit), socat, Xvfb, clang with libFuzzer and the
# test sources on Debian 12.
# Safe to run again: it skips the work when everything is already there.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v socat >/dev/null || need+=(socat)
command -v lld-link >/dev/null || need+=(lld)  # writes the MSVC-style import library KROLib.lib
command -v Xvfb >/dev/null || need+=(xvfb)
command -v g++ >/dev/null || need+=(g++)
command -v clang++ >/dev/null || need+=(clang)  # the fuzz targets: libFuzzer needs clang
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-dev)
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1; then
  need+=(wine wine32:i386 wine64)
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${need[@]}"
