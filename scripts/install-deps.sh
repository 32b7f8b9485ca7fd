#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
set -euo pipefail
cd "$(dirname "$0")"
source lib/packages.sh
mapfile -t packages < <(grep -v '^\s*#' packages.txt | grep -v '^\s*$')
install_missing "${packages[@]}"
