#!/usr/bin/env bash
# 32-bit Windows, the host library's own platform: ombrel.dll, the stand-in
# zun32.dll and the suites built with mingw-w64 (cmake/mingw-i686.cmake), the
# suites run under wine, and a long rendered run compared, digest for digest,
# with the 64-bit Linux build. The CLI, the LADSPA and LV2 plugins and the
# benchmarks are left out of this build.
#
# Installs what it needs when it is missing: the i386 architecture, the
# mingw-w64 compilers of the posix thread model, wine and wine32:i386 (about
# 1.1 GB). OMBREL_BUILD64 names the 64-bit build to compare with (default:
# build, which scripts/test.sh has just made; configured and built here if it
# is missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build64=${OMBREL_BUILD64:-build}
buildwin=build-mingw

packages=(gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix wine wine32:i386)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B "$buildwin" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
  -DOMBREL_BUILD_CLI=OFF -DOMBREL_BUILD_BENCH=OFF -DOMBREL_BUILD_LADSPA=OFF -DOMBREL_BUILD_LV2=OFF \
  -DOMBREL_BUILD_FUZZ=OFF
cmake --build "$buildwin" -j "$jobs"
for file in "$buildwin/bin/ombrel.dll" "$buildwin/bin/zun32.dll" "$buildwin/bin/render_digest.exe"; do
  if ! i686-w64-mingw32-objdump -f "$file" | grep -q 'file format pei-i386'; then
    echo "$file is not a 32-bit Windows file" >&2
    exit 1
  fi
done

# The prefix the tests run in (the same one cmake/mingw-i686.cmake names). Its
# first start takes several seconds and starts wine's own system processes:
# done once here, with a server that stays up until the stage ends, so that the
# tests, run in parallel, share a running server and never start one.
export WINEPREFIX="$PWD/$buildwin/wineprefix" WINEARCH=win32 WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null || true' EXIT
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init
ctest --test-dir "$buildwin" --output-on-failure -j "$jobs"

if [ ! -x "$build64/bin/render_digest" ]; then
  cmake -S . -B "$build64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build64" -j "$jobs" --target render_digest
fi
"$build64/bin/render_digest" > "$buildwin/digest-64.txt"
# A Windows program writes its lines with CR LF.
wine "$buildwin/bin/render_digest.exe" | tr -d '\r' > "$buildwin/digest-win32.txt"
if ! diff -u "$buildwin/digest-64.txt" "$buildwin/digest-win32.txt"; then
  echo "the 32-bit Windows build renders differently from the 64-bit Linux build" >&2
  exit 1
fi
echo "64-bit Linux and 32-bit Windows renders agree: $(tail -n 1 "$buildwin/digest-win32.txt")"
