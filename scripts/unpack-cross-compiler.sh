#!/usr/bin/env bash
# Unpacks Debian's cross GCC for one GNU triplet (aarch64-linux-gnu,
# arm-linux-gnueabihf, riscv64-linux-gnu) into a folder of its own, without
# installing it: Debian's cross g++ packages conflict with g++-multilib, which
# the i386 build needs, while the cross C and C++ libraries, binutils and
# qemu-user install beside it (scripts/ci.d/22-arm-riscv.sh installs them).
#
#   scripts/unpack-cross-compiler.sh TRIPLET FOLDER
#
# FOLDER then holds usr/bin/TRIPLET-gcc and TRIPLET-g++ and serves as their
# sysroot: the toolchain files (cmake/*-linux.cmake) take it as
# OMBREL_CROSS_ROOT. The packages are downloaded once, into FOLDER/debs;
# a folder that already holds the compilers is left as it is.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 TRIPLET FOLDER" >&2
  exit 2
fi
triplet=$1
root=$2
gcc_version=12
case "$triplet" in
  aarch64-linux-gnu | arm-linux-gnueabihf | riscv64-linux-gnu) ;;
  *)
    echo "$0: unknown triplet $triplet" >&2
    exit 2
    ;;
esac
if [ -x "$root/usr/bin/$triplet-g++" ]; then
  exit 0
fi
if [ ! -d "/usr/$triplet/include" ] || [ ! -d "/usr/lib/gcc-cross/$triplet/$gcc_version" ]; then
  echo "$0: the cross C and C++ libraries for $triplet are not installed" >&2
  exit 1
fi

packages=("cpp-$gcc_version-$triplet" "gcc-$gcc_version-$triplet" "g++-$gcc_version-$triplet")
mkdir -p "$root/debs"
(
  cd "$root/debs"
  missing=()
  for package in "${packages[@]}"; do
    compgen -G "${package}_*.deb" > /dev/null || missing+=("$package")
  done
  if ((${#missing[@]})) && ! apt-get download -q "${missing[@]}"; then
    # A new machine may not have the package lists yet.
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    apt-get download -q "${missing[@]}"
  fi
)
for package in "${packages[@]}"; do
  dpkg-deb -x "$root/debs/${package}"_*.deb "$root"
done

# The unpacked compiler looks for its headers, libraries and assembler beside
# itself, where an installed one finds them: in usr/TRIPLET (the C library,
# libstdc++'s headers, binutils' programs) and in its own library folder
# (libgcc, the start files, libstdc++), which the installed cross packages
# fill. Both are linked to the installed files. With FOLDER as the sysroot,
# the host's own /usr/include is never searched.
ln -sfn "/usr/$triplet" "$root/usr/$triplet"
library_folder=usr/lib/gcc-cross/$triplet/$gcc_version
for file in "/$library_folder"/*; do
  [ -e "$root/$library_folder/$(basename "$file")" ] || ln -s "$file" "$root/$library_folder/"
done
for tool in gcc g++; do
  ln -sfn "$triplet-$tool-$gcc_version" "$root/usr/bin/$triplet-$tool"
done
echo "unpacked GCC $gcc_version for $triplet into $root"
