#!/usr/bin/env bash
# Installs the cross toolchains (32- and 64-bit), Wine (both widths), clang and
# lld for the MSVC-style import library and hosts, libFuzzer for the fuzz
# targets, Doxygen, socat, Xvfb, tmux and the
# test sources on Debian 12.
# Safe to run again: it skips the work when everything is already there.
set -euo pipefail

need=()
command -v i686-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-i686 g++-mingw-w64-i686-posix binutils-mingw-w64-i686)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-dlltool >/dev/null || need+=(binutils-mingw-w64-x86-64)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v socat >/dev/null || need+=(socat)
command -v lld-link >/dev/null || need+=(lld)  # writes the MSVC-style import library KROLib.lib
command -v clang >/dev/null || need+=(clang)   # the SafeSEH-marked aliases of KROLib.lib; MSVC-style hosts
command -v doxygen >/dev/null || need+=(doxygen)  # the HTML reference of KROLib.h
command -v Xvfb >/dev/null || need+=(xvfb)
command -v g++ >/dev/null || need+=(g++)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-dev)  # libFuzzer, for clang
command -v python3 >/dev/null || need+=(python3)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)  # header-only, for kro's JSON
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)  # header-only, for kro's command line
dpkg -s python3-pytest >/dev/null 2>&1 || need+=(python3-pytest)  # the Python binding's tests
command -v mcs >/dev/null && command -v mono >/dev/null || need+=(mono-mcs mono-runtime)  # the C# binding and its test
command -v fpc >/dev/null || need+=(fp-compiler fp-units-rtl)  # the Pascal binding and its test
command -v tshark >/dev/null || need+=(tshark)  # opens kro-spy's captures with its dissector in the tests
command -v tmux >/dev/null || need+=(tmux)  # a real terminal for kro's progress bar and its typed batch in the tests
command -v npm >/dev/null || need+=(npm)  # fetches Node.js for Windows, koffi and TypeScript for the JavaScript binding's tests
command -v node >/dev/null || need+=(nodejs)  # runs tsc on the binding's TypeScript declarations
command -v pkg-config >/dev/null || need+=(pkg-config)  # the SDK's KROLib.pc, checked by a mingw host
if ! command -v wine >/dev/null || ! dpkg -s wine32:i386 >/dev/null 2>&1 || ! dpkg -s wine64 >/dev/null 2>&1; then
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
# tshark's package asks whether ordinary users may capture: they need not.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${need[@]}"
