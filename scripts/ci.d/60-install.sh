#!/usr/bin/env bash
# Installs like a user would. First `cmake --install` into a temporary prefix:
# the tree is moved, and from its new place the program runs demo and render,
# sox runs the LADSPA plugin and Python the package, also from its wheel in a
# virtual environment (all bit-identical to the program's render), and the
# host example (examples/host.c) builds against the tree through pkg-config
# and through its CMake package and gives the program's samples to the bit.
# Then the Debian packages (libzun32-0, libzun32-dev, ombrel-filter, ombrel,
# ombrel-plugins, python3-ombrel): built with cpack, holding every file of
# the install tree once, passed by lintian (no error, no warning; the
# packages' overrides give their reasons), the library's symbols file equal to
# its exports, installed with apt-get, used from the default paths (the host
# example built from the -dev package as Debian's C libraries are used, and
# dpkg-shlibdeps computing its dependency from the symbols), purged, and
# checked to leave no file behind.
#
# OMBREL_BUILD_DIR names the build (default: build, which scripts/test.sh has
# just made).
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD
build=${OMBREL_BUILD_DIR:-build}
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
installed_by_us=""
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
cleanup() {
  if [ -n "$installed_by_us" ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
packages=(libzun32-0 libzun32-dev ombrel-filter ombrel ombrel-plugins python3-ombrel)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

fail() {
  echo "60-install: $*" >&2
  exit 1
}

# The same samples: the data chunks of two WAV files byte for byte (the
# headers that sox and libsndfile write differ).
same_samples() {
  python3 "$top/scripts/lib/wav_data.py" --same "$1" "$2"
}

# The Python package from the folder given, rendering the program's input as
# the program did: the same samples.
python_matches_render() {  # the interpreter, the package's folder; PYTHONPATH as the caller sets it
  "$1" - "$2" "$work/in.wav" "$work/render.wav" <<'EOF'
import os, sys
import numpy, soundfile
import ombrel
folder, source, rendered = sys.argv[1:]
if os.path.dirname(os.path.abspath(ombrel.__file__)) != folder:
    sys.exit(f"ombrel imported from {ombrel.__file__}, not {folder}")
dry, rate = soundfile.read(source, dtype="float32")
wet = ombrel.render(dry, rate, time_ms=1500, predelay_ms=20, mix=0.4, tail=0)
sys.exit(0 if numpy.array_equal(wet, soundfile.read(rendered, dtype="float32")[0]) else 1)
EOF
}
# The raw samples of a WAV file's data chunk (what examples/host.c reads and
# writes: 32-bit floats in the machine's byte order, little-endian here).
wav_data() {  # the WAV file, the raw file to write
  python3 "$top/scripts/lib/wav_data.py" "$1" "$2"
}
# The host example, built from the given source against pkg-config's
# ombrel-zun32 (PKG_CONFIG_PATH as the caller sets it) as C99 with every
# warning an error.
build_example() {  # the source, the output
  cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$2" "$1" $(pkg-config --cflags --libs ombrel-zun32)
}
# The example's samples against the program's render of the same files, mono
# and stereo; LD_LIBRARY_PATH as the caller sets it.
example_matches_render() {  # the example, the module, the program
  local input channels rate
  for input in in.wav in-stereo.wav; do
    channels=$(soxi -c "$work/$input")
    rate=$(soxi -r "$work/$input")
    "$3" render "$work/$input" "$work/example-render.wav" --float --tail 0 --time 1500 \
      --predelay 20 --mix 0.4 -q
    wav_data "$work/$input" "$work/example-in.f32"
    wav_data "$work/example-render.wav" "$work/example-render.f32"
    "$1" "$2" "$rate" "$channels" 1500 20 0.4 <"$work/example-in.f32" >"$work/example-out.f32" ||
      return 1
    cmp -s "$work/example-out.f32" "$work/example-render.f32" ||
      { echo "60-install: $1 on $input differs from $3 render" >&2; return 1; }
  done
}
# The example built through the CMake package (CMAKE_PREFIX_PATH as the caller
# sets it, none for the system's), run on the module the package names.
cmake_example_matches_render() {  # the example's source, a build folder, the program
  mkdir -p "$2/source"
  cp "$1" "$2/source/host.c"
  cat >"$2/source/CMakeLists.txt" <<'EOF2'
cmake_minimum_required(VERSION 3.20)
project(ombrel_host_example C)
find_package(ombrel-zun32 0.1 REQUIRED)
add_executable(host host.c)
set_target_properties(host PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(host PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(host PRIVATE ombrel::zun32)
file(WRITE ${CMAKE_BINARY_DIR}/module ${OMBREL_ZUN32_MODULE})
EOF2
  cmake -S "$2/source" -B "$2/build" >/dev/null && cmake --build "$2/build" >/dev/null &&
    example_matches_render "$2/build/host" "$(cat "$2/build/module")" "$3"
}

echo "--- install tree, moved"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
tree=$work/moved
for file in bin/ombrel lib/ombrel/ombrel.so "lib/$multiarch/libzun32.so.0" "lib/$multiarch/libzun32.so" \
  lib/ladspa/ombrel-ladspa.so lib/python3/dist-packages/ombrel/__init__.py \
  lib/python3/dist-packages/ombrel/__init__.pyi share/man/man1/ombrel.1 share/doc/ombrel/copyright \
  include/ombrel/host/host_api.h include/ombrel/host/filter_services.h include/ombrel/zun32/zun32.h \
  "lib/$multiarch/pkgconfig/ombrel-zun32.pc" "lib/$multiarch/cmake/ombrel-zun32/ombrel-zun32-config.cmake" \
  share/doc/libzun32-dev/examples/host.c; do
  [ -f "$tree/$file" ] || fail "the install tree has no $file"
done
[ "$(readelf -d "$tree/lib/$multiarch/libzun32.so.0" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" = libzun32.so.0 ] ||
  fail "libzun32.so.0 has not the SONAME libzun32.so.0"
# Every run path relative to the file that holds it (an empty entry would be
# the current folder).
while IFS= read -r -d '' file; do
  file -b "$file" | grep -q '^ELF' || continue
  run_path=$(readelf -d "$file" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\2/p')
  [ -n "$run_path" ] || continue
  IFS=: read -ra entries <<<"$run_path:"
  for entry in "${entries[@]}"; do
    case $entry in
      '$ORIGIN' | '$ORIGIN/'*) ;;
      *) fail "$file has the run path $run_path" ;;
    esac
  done
done < <(find "$tree" -type f -print0)

cd "$work"
"$tree/bin/ombrel" info | grep -qx "module    $tree/lib/ombrel/ombrel.so" ||
  fail "the moved program does not load the moved filter"
"$tree/bin/ombrel" demo "$work/demo" >/dev/null
# sox computes in 32-bit integers: an input of 16-bit steps, kept as float, and
# the reverb's output pass through it exactly.
sox -V1 -D "$work/demo/ombrel-demo-dry.wav" -b 16 "$work/in16.wav"
sox "$work/in16.wav" -e floating-point -b 32 "$work/in.wav"
"$tree/bin/ombrel" render "$work/in.wav" "$work/render.wav" --time 1500 --predelay 20 --mix 0.4 --tail 0 -q
LADSPA_PATH=$tree/lib/ladspa sox -V1 "$work/in.wav" "$work/ladspa.wav" ladspa ombrel-ladspa ombrel_mono 1500 20 0.4
same_samples "$work/render.wav" "$work/ladspa.wav" || fail "the moved LADSPA plugin differs from render"
lv2_mono() {  # the output file; LV2_PATH as the caller sets it
  lv2apply -i "$work/in.wav" -o "$1" -c time 1500 -c predelay 20 -c mix 0.4 urn:ombrel:mono
}
if [ -d "$tree/lib/lv2/ombrel.lv2" ]; then
  LV2_PATH=$tree/lib/lv2 lv2_mono "$work/lv2.wav"
  same_samples "$work/render.wav" "$work/lv2.wav" || fail "the moved LV2 plugin differs from render"
fi
PYTHONPATH=$tree/lib/python3/dist-packages python_matches_render /usr/bin/python3 \
  "$tree/lib/python3/dist-packages/ombrel" || fail "the moved Python package differs from render"
# The wheel, installed by pip into a virtual environment that sees Debian's numpy.
wheel_build=$(cd - >/dev/null && realpath "$build")
rm -f "$wheel_build"/ombrel-*.whl
cmake --build "$wheel_build" --target ombrel_wheel >/dev/null
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-index "$wheel_build"/ombrel-*.whl
site_packages=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("platlib"))')
(cd "$work" && unset PYTHONPATH && python_matches_render "$work/venv/bin/python" "$site_packages/ombrel") ||
  fail "the wheel's package differs from render"
ln -s "$tree/bin/ombrel" "$work/ombrel-link"
"$work/ombrel-link" info | grep -qx "module    $tree/lib/ombrel/ombrel.so" ||
  fail "a link to the program does not find the filter"
# OMBREL_FILTER before the program's own folder, --filter before both.
status=0
OMBREL_FILTER=$work/none.so "$tree/bin/ombrel" info >/dev/null 2>"$work/error" || status=$?
[ "$status" -eq 1 ] && grep -q "$work/none.so" "$work/error" ||
  fail "OMBREL_FILTER naming no file: exit $status, $(cat "$work/error")"
OMBREL_FILTER=$work/none.so "$tree/bin/ombrel" info --filter "$tree/lib/ombrel/ombrel.so" |
  grep -qx "module    $tree/lib/ombrel/ombrel.so" || fail "--filter does not come before OMBREL_FILTER"
cp "$tree/bin/ombrel" "$work/ombrel-alone"
if "$work/ombrel-alone" info >/dev/null 2>&1; then fail "a lone copy of the program ran"; fi
# The host example against the moved tree: pkg-config names the tree's module;
# the .pc adds no run path, so the loader is told where the library lies.
sox -V1 -M "$work/in.wav" "|sox $work/in.wav -p reverse" "$work/in-stereo.wav"
export PKG_CONFIG_PATH=$tree/lib/$multiarch/pkgconfig
pkg-config --libs ombrel-zun32 | grep -q rpath && fail "ombrel-zun32.pc adds a run path"
[ "$(realpath "$(pkg-config --variable=module ombrel-zun32)")" = "$tree/lib/ombrel/ombrel.so" ] ||
  fail "pkg-config's module is $(pkg-config --variable=module ombrel-zun32)"
build_example "$tree/share/doc/libzun32-dev/examples/host.c" "$work/host-tree"
LD_LIBRARY_PATH=$tree/lib/$multiarch example_matches_render "$work/host-tree" \
  "$(pkg-config --variable=module ombrel-zun32)" "$tree/bin/ombrel" ||
  fail "the host example built through pkg-config against the tree differs from render"
unset PKG_CONFIG_PATH
CMAKE_PREFIX_PATH=$tree cmake_example_matches_render "$tree/share/doc/libzun32-dev/examples/host.c" \
  "$work/cmake-tree" "$tree/bin/ombrel" ||
  fail "the host example built through the tree's CMake package differs from render"
if warnings=$(MANWIDTH=80 man --warnings -l "$tree/share/man/man1/ombrel.1" 2>&1 >/dev/null) &&
  [ -n "$warnings" ]; then
  fail "man reports: $warnings"
fi
cd - >/dev/null

echo "--- Debian packages"
version=$("$build/bin/ombrel" --version | awk '{print $2}')
architecture=$(dpkg --print-architecture)
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed"
debs=()
for name in "${packages[@]}"; do
  deb=$build/${name}_${version}_$architecture.deb
  [ -f "$deb" ] || fail "cpack made no $deb"
  debs+=("$(realpath "$deb")")
done
made=$(find "$build" -maxdepth 1 -name '*.deb' | wc -l)
[ "$made" -eq "${#packages[@]}" ] || fail "cpack made $made packages, not ${#packages[@]}"
lintian_status=0
lintian --fail-on error,warning "${debs[@]}" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings on the packages"

# Every file of the install tree in one package, under /usr (compressed where
# Debian compresses; the packages add their overrides and the LADSPA link).
(cd "$tree" && find . ! -type d | sed 's|^\./|/usr/|; s|\(/share/man/.*\.[1-9]\)$|\1.gz|; s|\(/share/doc/[^/]*/changelog\)$|\1.gz|' |
  sort) >"$work/tree-files"
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|'
done | grep -v -e '^/usr/share/lintian/overrides/' -e "^/usr/lib/$multiarch/ladspa/" | sort >"$work/package-files"
diff "$work/tree-files" "$work/package-files" >"$work/files-diff" ||
  fail "the packages do not hold the install tree once (< tree, > packages): $(cat "$work/files-diff")"

# The symbols file lists the library's exports exactly, with their versions.
dpkg-deb -x "$build/libzun32-0_${version}_$architecture.deb" "$work/libzun32-0"
(cd "$work" && dpkg-gensymbols -v"$version" -plibzun32-0 -Plibzun32-0 \
  -e"libzun32-0/usr/lib/$multiarch/libzun32.so.$version" -I"$top/packaging/libzun32-0/symbols" \
  -O"$work/symbols" -c4 >/dev/null) || fail "packaging/libzun32-0/symbols differs from the library's exports"

# The package goes in and out of the system's package database: one run at a
# time on a machine.
exec 9>/tmp/ombrel-package-test.lock
flock 9
# A package of an earlier layout (the one ombrel package of before) would
# clash with these: whatever of ours is installed goes first.
installed_before=()
for name in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed' && installed_before+=("$name")
done
if [ "${#installed_before[@]}" -gt 0 ]; then
  echo "60-install: ${installed_before[*]} installed already: purged first, and at the end"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=600 \
    "${installed_before[@]}" >/dev/null
fi
mapfile -t contents < <(for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort -u)
absent_before=()
for path in "${contents[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || absent_before+=("$path")
done
installed_by_us=yes
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "${debs[@]}" >/dev/null

[ "$(command -v ombrel)" = /usr/bin/ombrel ] || fail "ombrel is not /usr/bin/ombrel on PATH"
ombrel info | grep -qx "module    /usr/lib/ombrel/ombrel.so" || fail "ombrel info"
ombrel --version | grep -qx "ombrel $version" || fail "ombrel --version"
# Slim container images tell dpkg to drop every manual page.
if grep -qs '^path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg /etc/dpkg/dpkg.cfg.d/*; then
  echo "60-install: dpkg here leaves out manual pages (path-exclude): man -w not checked"
else
  [ "$(man -w ombrel)" = /usr/share/man/man1/ombrel.1.gz ] || fail "man -w ombrel: $(man -w ombrel 2>&1)"
fi
(cd "$work" && unset LADSPA_PATH && sox in.wav out.wav ladspa ombrel-ladspa ombrel_mono 1500 20 0.4)
same_samples "$work/render.wav" "$work/out.wav" || fail "the installed LADSPA plugin differs from render"
if [ -d /usr/lib/lv2/ombrel.lv2 ]; then
  (unset LV2_PATH && lv2_mono "$work/lv2-usr.wav")
  same_samples "$work/render.wav" "$work/lv2-usr.wav" || fail "the installed LV2 plugin differs from render"
fi
(cd "$work" && unset PYTHONPATH && python_matches_render /usr/bin/python3 /usr/lib/python3/dist-packages/ombrel) ||
  fail "the installed Python package differs from render"
# The -dev package as Debian's C libraries are used: the installed example
# built with pkg-config's default path and run with the loader's, on the
# module pkg-config names; through the CMake package with no prefix given.
(unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
  build_example /usr/share/doc/libzun32-dev/examples/host.c "$work/host-usr" &&
    [ "$(realpath "$(pkg-config --variable=module ombrel-zun32)")" = /usr/lib/ombrel/ombrel.so ] &&
    ldd "$work/host-usr" | grep -Eq "libzun32.so.0 => (/usr)?/lib/$multiarch/libzun32.so.0 " &&
    example_matches_render "$work/host-usr" "$(pkg-config --variable=module ombrel-zun32)" /usr/bin/ombrel &&
    cmake_example_matches_render /usr/share/doc/libzun32-dev/examples/host.c "$work/cmake-usr" /usr/bin/ombrel) ||
  fail "the host example built against the -dev package differs from render"
# dpkg-shlibdeps takes the dependency on the library from its symbols file.
mkdir -p "$work/shlibdeps/debian"
: >"$work/shlibdeps/debian/control"
depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O "$work/host-usr" 2>/dev/null)
echo "$depends" | grep -q "libzun32-0 (>= $version)" ||
  fail "dpkg-shlibdeps gives $depends for a host built against libzun32-dev"
# The files as another user sees them, from a folder every user may enter.
if [ "$(id -u)" -eq 0 ]; then
  as_nobody() { (cd / && runuser -u nobody -- "$@"); }
else
  as_nobody() { (cd / && "$@"); }
fi
as_nobody ombrel info | grep -qx "module    /usr/lib/ombrel/ombrel.so" || fail "ombrel info as another user"
as_nobody sh -c 'cc -std=c99 -fsyntax-only /usr/share/doc/libzun32-dev/examples/host.c $(pkg-config --cflags ombrel-zun32)' ||
  fail "the installed example does not compile as another user"
as_nobody /usr/bin/python3 -c 'import ombrel' || fail "the Python package does not import as another user"
for name in "${packages[@]}"; do dpkg -L "$name"; done >"$work/listed"

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=600 "${packages[@]}" >/dev/null
installed_by_us=""
for name in "${packages[@]}"; do
  ! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed' || fail "$name is still installed"
done
for path in "${absent_before[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left behind"
done
while IFS= read -r path; do
  [ -d "$path" ] || { [ ! -e "$path" ] && [ ! -L "$path" ]; } || fail "$path, listed by dpkg -L, is left behind"
done <"$work/listed"
echo "install tree, packages and removal: all good"
