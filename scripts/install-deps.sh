#!/usr/bin/env bash
# Installs the Debian packages that are missing: with --demo those the ombrel
# program needs (packages-demo.txt, what scripts/demo.sh uses), else every
# package the tree builds and tests with (packages-demo.txt and packages.txt).
set -euo pipefail
cd "$(dirname "$0")"
source lib/packages.sh
lists=(packages-demo.txt packages.txt)
if [ "${1:-}" = --demo ]; then
  lists=(packages-demo.txt)
fi
mapfile -t packages < <(cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$')
install_missing "${packages[@]}"
