#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The XMPlay plug-in as Windows sees it: installs what is missing (mingw-w64
# i686 and wine with its 32-bit part), cross-builds xmp-libqel.dll and the
# test host, checks the DLL's exports and imports, then runs the host under
# wine (null graphics driver, no display): it plays modules to their end and
# presses the settings dialog's buttons. The float samples must equal, byte
# for byte, those of the native build. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/packages.sh

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
    "${sudo[@]}" apt-get update
fi
ensure_packages "${LIBRARY_PACKAGES[@]}" libgtest-dev \
    g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686 wine wine32:i386 \
    libz-mingw-w64-dev

out=build-plugin
jobs="$(nproc)"
# Both built as released (-O3), warnings as errors.
cmake -S . -B "$out/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_BUILD_TESTS=ON \
    -DQEL_WERROR=ON >/dev/null
cmake --build "$out/native" -j "$jobs" --target qel_plugin_host qel_container_files
cmake -S . -B "$out/mingw" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQEL_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$out/mingw" -j "$jobs"

dll="$out/mingw/plugin/xmp-libqel.dll"
exe="$out/mingw/plugin/plugin_host.exe"
native="$out/native/tests/qel_plugin_host"

# Exports: XMPIN_GetInterface alone. Imports: Windows' own libraries only.
dump="$(i686-w64-mingw32-objdump -p "$dll")"
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/{/Table/d; s/.*\] //p}' <<<"$dump")"
[ "$exports" = "XMPIN_GetInterface" ] || { echo "FAIL: exports: $exports"; exit 1; }
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u | tr '\n' ' ')"
for d in $imports; do
    case "$d" in
    kernel32.dll | user32.dll | comctl32.dll | advapi32.dll | msvcrt.dll | gdi32.dll) ;;
    *) echo "FAIL: imports $d"; exit 1 ;;
    esac
done
echo "ok: exports $exports; imports $imports"

export WINEPREFIX="$PWD/$out/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
fi

modules=(examples/demo.mod)
# Real modules when the corpus is at hand (QEL_CORPUS_DIR, or beside the tree).
corpus=
for c in "${QEL_CORPUS_DIR:-}" ../shared/corpus ../../shared/corpus; do
    [ -n "$c" ] && [ -d "$c/files" ] && { corpus="$c/files"; break; }
done
for f in "$corpus"/it/biniax2-data__biniax_common00.it "$corpus"/xm/ballz-data__finalman-quickie.xm \
    "$corpus"/s3m/bb__bb.s3m; do
    [ -f "$f" ] && modules+=("$f")
done
# The demo module in each container and packer the DLL unpacks.
mkdir -p "$out/containers"
"$out/native/tests/qel_container_files" examples/demo.mod "$out/containers"
modules+=("$out"/containers/*)

status=0
extra=dialog
for m in "${modules[@]}"; do
    "$native" - "$m" "$out/native.f32" >"$out/native.log" || { cat "$out/native.log"; status=1; }
    if ! timeout 180 wine "$exe" "$dll" "$m" "$out/wine.f32" $extra >"$out/wine.log" 2>&1; then
        cat "$out/wine.log"
        status=1
    fi
    grep -q '^FAIL' "$out/wine.log" && status=1
    if cmp -s "$out/native.f32" "$out/wine.f32"; then
        echo "ok: $(basename "$m"): $(sed -n 's/^samples: //p' "$out/wine.log") samples identical"
    else
        echo "FAIL: $(basename "$m"): wine and native samples differ"
        status=1
    fi
    [ -n "$extra" ] && grep -E '^(ok|FAIL)' "$out/wine.log" | grep -iE 'dialog|OK |trackbar|rates|format|export' || true
    extra=
done
wineserver -w || true
[ "$status" -eq 0 ] && echo "plug-in tests passed" || echo "plug-in tests FAILED"
exit "$status"
