#!/usr/bin/env bash
# Installs like a user would. First `cmake --install` into a temporary prefix:
# the tree is moved, and from its new place the program runs demo and render,
# sox runs the LADSPA plugin and Python the package, also from its wheel in a
# virtual environment (all bit-identical to the program's render), and a C
# program builds against the headers through pkg-config and loads the filter.
# Then the Debian package: built with cpack, passed by lintian (no error, no
# warning; the package's overrides give their reasons), installed with
# apt-get, used from the default paths, purged, and checked to leave no file
# behind.
#
# OMBREL_BUILD_DIR names the build (default: build, which scripts/test.sh has
# just made).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${OMBREL_BUILD_DIR:-build}
cmake --build "$build" -j "$(nproc)"

work=$(mktemp -d)
installed_by_us=""
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
cleanup() {
  if [ -n "$installed_by_us" ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=600 ombrel >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "60-install: $*" >&2
  exit 1
}

# The same samples: the data chunks of two WAV files byte for byte (the
# headers that sox and libsndfile write differ).
same_samples() {
  python3 - "$1" "$2" <<'EOF'
import struct, sys
def data(path):
    raw = open(path, "rb").read()
    at = 12
    while at + 8 <= len(raw):
        name, size = struct.unpack_from("<4sI", raw, at)
        if name == b"data":
            return raw[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data chunk")
sys.exit(0 if data(sys.argv[1]) == data(sys.argv[2]) else 1)
EOF
}

# A host of the filter written against the installed headers and the stand-in:
# loads the module named on its command line, opens a reverb, reverberates an
# impulse and prints the provider's name and whether the reverb answered.
cat >"$work/host.c" <<'EOF'
#include <stdio.h>
#include <zun32/zun32.h>

int main(int argc, char **argv) {
    ZUN_PROVIDER provider;
    ZUN_FILTER_SERVICES filter;
    if (argc != 2 || zun32_load_provider(argv[1], &provider) != 0 ||
        zun32_find_filter_services(provider.handle, &filter) != 0) {
        fprintf(stderr, "host: %s\n", zun32_load_error());
        return 1;
    }
    const INTERFACE_ENTRY *name =
        zun32_find_entry(provider.handle, ZUN_FILTER_INTERFACE, "Name", ENTRY_ATTRIBUTE);
    filter.startup();
    void *driver = filter.open_driver(zun32_open_driver(48000), 0, 0);
    void *reverb = driver ? filter.open_sample(driver, 0) : NULL;
    if (!name || !reverb) return 1;
    float impulse[4800] = {1.0f};
    ZUN_SAMPLE sample = {ZUN_FORMAT_FLOAT32, 1, impulse, 4800, 0, 1.0f};
    int32_t accum[4800] = {0};
    zun32_process_block(&filter, reverb, &sample, accum, 4800, 0);
    int wet = 0;
    for (int i = 1; i < 4800; i++) wet |= accum[i] != 0;
    printf("%s, reverberated: %s\n",
           (const char *)filter.query_attribute((int32_t)name->token_or_function),
           wet ? "yes" : "no");
    filter.close_sample(reverb);
    filter.close_driver(driver);
    filter.shutdown();
    zun32_unload_provider(&provider);
    return wet ? 0 : 1;
}
EOF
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
build_host() {  # PKG_CONFIG_PATH and the output name
  PKG_CONFIG_PATH=$1 cc -std=c11 -Wall -Werror -o "$2" "$work/host.c" \
    $(PKG_CONFIG_PATH=$1 pkg-config --cflags --libs ombrel-zun32)
}

echo "--- install tree, moved"
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/moved"
tree=$work/moved
for file in bin/ombrel lib/ombrel/ombrel.so lib/ombrel/libzun32.so lib/ladspa/ombrel-ladspa.so \
  lib/python3/dist-packages/ombrel/__init__.py lib/python3/dist-packages/ombrel/__init__.pyi \
  share/man/man1/ombrel.1 share/doc/ombrel/README.md share/doc/ombrel/copyright \
  include/ombrel/host/host_api.h include/ombrel/zun32/zun32.h share/pkgconfig/ombrel-zun32.pc; do
  [ -f "$tree/$file" ] || fail "the install tree has no $file"
done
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
build_host "$tree/share/pkgconfig" "$work/host-tree"
"$work/host-tree" "$tree/lib/ombrel/ombrel.so" | grep -qx 'Ombrel Filter, reverberated: yes' ||
  fail "a host built through pkg-config does not run the filter"
if warnings=$(MANWIDTH=80 man --warnings -l "$tree/share/man/man1/ombrel.1" 2>&1 >/dev/null) &&
  [ -n "$warnings" ]; then
  fail "man reports: $warnings"
fi
cd - >/dev/null

echo "--- Debian package"
version=$("$build/bin/ombrel" --version | awk '{print $2}')
package=$build/ombrel_${version}_$(dpkg --print-architecture).deb
rm -f "$build"/ombrel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
[ -f "$package" ] || fail "cpack made no $package"
lintian_status=0
lintian --fail-on error,warning "$package" \
  >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings on $package"

# The package goes in and out of the system's package database: one run at a
# time on a machine.
exec 9>/tmp/ombrel-package-test.lock
flock 9
if dpkg-query -W -f='${Status}' ombrel 2>/dev/null | grep -q 'ok installed'; then
  echo "60-install: ombrel is installed already; it is replaced and purged at the end"
fi
mapfile -t contents < <(dpkg-deb --fsys-tarfile "$package" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$')
absent_before=()
for path in "${contents[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || absent_before+=("$path")
done
installed_by_us=yes
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=600 "$(realpath "$package")" >/dev/null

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
build_host /usr/share/pkgconfig "$work/host-usr"
"$work/host-usr" /usr/lib/ombrel/ombrel.so | grep -qx 'Ombrel Filter, reverberated: yes' ||
  fail "a host built against the package does not run the filter"
dpkg -L ombrel >"$work/listed"

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq -o DPkg::Lock::Timeout=600 ombrel >/dev/null
installed_by_us=""
! dpkg-query -W -f='${Status}' ombrel 2>/dev/null | grep -q 'ok installed' || fail "ombrel is still installed"
for path in "${absent_before[@]}"; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left behind"
done
while IFS= read -r path; do
  [ -d "$path" ] || { [ ! -e "$path" ] && [ ! -L "$path" ]; } || fail "$path, listed by dpkg -L, is left behind"
done <"$work/listed"
echo "install tree, package and removal: all good"
