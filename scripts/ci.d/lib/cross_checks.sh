# What the stages that build for another platform (20-i386.sh, 22-arm-riscv.sh,
# 25-windows.sh) check of that build, sourced by both: the files are of the platform's format,
# and a long rendered run gives the 64-bit Linux build's digests.

# expect_format <objdump file format> <name> <file>...: fails the stage unless
# every file is of that format. OBJDUMP names the objdump that reads it
# (default: objdump, which reads the x86 formats).
expect_format() {
  local format=$1 name=$2 file
  shift 2
  for file in "$@"; do
    if ! "${OBJDUMP:-objdump}" -f "$file" | grep -q "file format $format\$"; then
      echo "$file is not a $name file" >&2
      exit 1
    fi
  done
}

# compare_digest <64-bit Linux build> <build> <name> <command>...: runs the
# command (the build's render_digest) and fails the stage, showing the
# difference, unless it prints the digests of the 64-bit Linux build's
# render_digest, which is built first if it is missing.
compare_digest() {
  local build64=$1 build=$2 name=$3
  shift 3
  if [ ! -x "$build64/bin/render_digest" ]; then
    cmake -S . -B "$build64" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$build64" -j "$(nproc)" --target render_digest
  fi
  "$build64/bin/render_digest" > "$build/digest-linux64.txt"
  # A Windows program writes its lines with CR LF.
  "$@" | tr -d '\r' > "$build/digest.txt"
  if ! diff -u "$build/digest-linux64.txt" "$build/digest.txt"; then
    echo "the $name build renders differently from the 64-bit Linux build" >&2
    exit 1
  fi
  echo "64-bit Linux and $name renders agree: $(tail -n 1 "$build/digest.txt")"
}
