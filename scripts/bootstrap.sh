#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Does nothing
# when all are present; runs apt-get update only when something must be installed.
set -euo pipefail
PACKAGES=(
  cmake g++ make pkg-config
  libgtest-dev libbenchmark-dev
  zlib1g-dev libzstd-dev zstd gzip tar
  libblis-dev libopenblas-dev liblapacke-dev
  libtbb-dev
  python3
)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
