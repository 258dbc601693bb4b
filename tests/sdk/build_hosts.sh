#!/usr/bin/env bash
# Builds every sample and every link kind from the unpacked SDK alone, for
# each width named, then runs each built host against kro-sim in the rig:
#   mingw-c, mingw-cpp  the README's gcc and g++ lines (lib/mingw), C and C++
#   pkg-config          a C sample linked with the flags of lib/pkgconfig/KROLib.pc
#   cmake-mingw         samples/ through find_package with toolchains/mingw-*.cmake
#                       and KROLib_DIR (the toolchain confines packages to its root)
#   cmake-msvc          clang for the MSVC target and lld-link with its defaults
#                       through toolchains/clang-msvc-*.cmake: lib/msvc/KROLib.lib
# No host may import a mingw runtime DLL. CONSOLE_HOST (tests/wine/tools)
# presses Ctrl-C in listen's console.
# Usage: build_hosts.sh SDK WORK RIG CONSOLE_HOST ARCH...
set -euo pipefail
sdk=$1 work=$2 rig=$3 console_host=$4; shift 4
here=$(cd "$(dirname "$0")" && pwd)
hosts=$work/hosts
rm -rf "$hosts"

c_samples=(info listen settings fw-update)
fail() { echo "build_hosts: $*" >&2; exit 1; }

for arch in "$@"; do
    case $arch in
        x86) triple=i686-w64-mingw32 machine=i386 ;;
        x64) triple=x86_64-w64-mingw32 machine=i386:x86-64 ;;
        *) fail "no width $arch" ;;
    esac
    out=$hosts/$arch
    mkdir -p "$out/mingw-c" "$out/mingw-cpp" "$out/pkg-config"
    # The README's lines, as they stand there.
    for sample in "${c_samples[@]}"; do
        $triple-gcc -I "$sdk/include" "$sdk/samples/$sample.c" -L "$sdk/$arch/lib/mingw" -lKROLib \
            -o "$out/mingw-c/$sample.exe"
    done
    $triple-g++ -I "$sdk/include" "$sdk/samples/report.cpp" -L "$sdk/$arch/lib/mingw" -lKROLib \
        -static -o "$out/mingw-cpp/report.exe"
    $triple-g++ -I "$sdk/include" "$sdk/samples/report.cpp" -L "$sdk/$arch/lib/mingw" -lKROLib \
        -static-libgcc -static-libstdc++ -o "$out/mingw-cpp/report-static-libs.exe"
    # shellcheck disable=SC2046  # the flags are words
    $triple-gcc "$sdk/samples/info.c" $(PKG_CONFIG_PATH="$sdk/$arch/lib/pkgconfig" pkg-config --cflags --libs KROLib) \
        -o "$out/pkg-config/info.exe"

    cmake -S "$sdk/samples" -B "$work/cmake-mingw-$arch" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$sdk/toolchains/mingw-$arch.cmake" -DKROLib_DIR="$sdk/lib/cmake/KROLib" >/dev/null
    cmake --build "$work/cmake-mingw-$arch" >/dev/null
    mkdir -p "$out/cmake-mingw"
    cp "$work/cmake-mingw-$arch"/*.exe "$work/cmake-mingw-$arch/KROLib.dll" "$work/cmake-mingw-$arch/sample-firmware.hex" \
        "$out/cmake-mingw/"

    # No MSVC runtime here: the MSVC-style host is freestanding and needs
    # only kernel32, whose import library is made from the functions it calls.
    # x64 names carry no stdcall argument size.
    mkdir -p "$work/kernel32-$arch"
    if [ "$arch" = x64 ]; then decoration='s/@[0-9]*$//'; else decoration=''; fi
    sed -e "$decoration" "$here/msvc_host/kernel32.def" >"$work/kernel32-$arch/kernel32.def"
    llvm-dlltool -m "$machine" -k -d "$work/kernel32-$arch/kernel32.def" -l "$work/kernel32-$arch/kernel32.lib"
    cmake -S "$here/msvc_host" -B "$work/cmake-msvc-$arch" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$sdk/toolchains/clang-msvc-$arch.cmake" -DKROLib_DIR="$sdk/lib/cmake/KROLib" \
        -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY \
        -DCMAKE_C_STANDARD_LIBRARIES="$work/kernel32-$arch/kernel32.lib" >/dev/null
    cmake --build "$work/cmake-msvc-$arch" >/dev/null
    mkdir -p "$out/cmake-msvc"
    cp "$work/cmake-msvc-$arch/msvc_host.exe" "$out/cmake-msvc/"

    for folder in mingw-c mingw-cpp pkg-config cmake-msvc; do cp "$sdk/$arch/bin/KROLib.dll" "$out/$folder/"; done
    for exe in "$out"/*/*.exe; do
        imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
        grep -qx KROLib.dll <<<"$imports" || fail "$exe does not import KROLib.dll: $imports"
        if grep -Ei 'libgcc|libstdc|libwinpthread' <<<"$imports"; then fail "$exe needs a mingw runtime DLL"; fi
    done
done
echo "built: $(cd "$hosts" && ls -d */*/*.exe | tr '\n' ' ')"
KRO_SDK_DIR=$sdk KRO_HOSTS_DIR=$hosts KRO_CONSOLE_HOST=$console_host bash "$rig" "$here/run_hosts.sh" "$@"
