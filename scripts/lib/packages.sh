# Sourced by the scripts that need Debian packages (install-deps.sh and the CI
# stages that install their own).

# install_missing [--i386] [--no-remove] PACKAGE...: installs with apt-get, as
# root or through sudo, those of the packages that are not installed; --i386
# first adds the i386 architecture, when it is missing, for packages of it;
# --no-remove makes apt-get fail rather than remove any package.
install_missing() {
  local i386=0 no_remove=() package sudo=""
  while [ "${1:-}" = --i386 ] || [ "${1:-}" = --no-remove ]; do
    case "$1" in
      --i386) i386=1 ;;
      --no-remove) no_remove=(--no-remove) ;;
    esac
    shift
  done
  local missing=()
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  echo "installing: ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if [ "$i386" = 1 ]; then
    dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  fi
  # Another install may hold dpkg's lock for a while (a second stage, the
  # system's own upgrades): wait for it rather than fail.
  $sudo apt-get update -qq -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 \
    "${no_remove[@]}" "${missing[@]}"
}
