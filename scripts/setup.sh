#!/usr/bin/env bash
# Installs the Debian packages the project needs (when run as root) or prints
# the line that installs them. Sourced by the test and run commands.
set -euo pipefail

OM_PACKAGES=(cmake ninja-build g++ pkg-config zlib1g-dev libeigen3-dev libboost-math-dev libclhep-dev
  libcli11-dev libgtest-dev libgmock-dev libbenchmark-dev
  libpugixml-dev libtbb-dev)

om_missing_packages() {
  local missing=()
  for p in "${OM_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node.js and npm read the ROOT files in the tests; any installation will do.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then missing+=(nodejs npm); fi
  echo "${missing[@]:-}"
}

om_install_packages() {
  local missing
  missing=$(om_missing_packages)
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing missing Debian packages: $missing"
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
  else
    echo "Missing Debian packages. Run as root:"
    echo "  sudo apt-get update && sudo apt-get install -y $missing"
    exit 1
  fi
}

om_jobs() { nproc 2>/dev/null || echo 2; }

# Configures and builds one build folder: om_build DIR [cmake options...]
om_build() {
  local dir=$1
  shift
  cmake -S "$OM_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$(om_jobs)"
}
