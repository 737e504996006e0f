#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need. Does nothing
# when all are present; runs apt-get update only when something must be installed.
set -euo pipefail
PACKAGES=(
  cmake g++ make pkg-config lld ninja-build
  libgtest-dev libbenchmark-dev
  zlib1g-dev libzstd-dev zstd gzip tar
  libblis-dev libopenblas-dev liblapacke-dev
  libblis4-serial
  libtbb-dev
  python3
  # Reference libraries and solvers for tests and benchmarks only; the
  # library never links them.
  libsuitesparse-dev libmetis-dev coinor-clp glpk-utils python3-cvxopt python3-scipy coinor-csdp sdpa
  coinor-cbc coinor-libclp-dev
  # clang with its sanitizer and fuzzer run times builds the fuzz targets.
  clang libclang-rt-14-dev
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
