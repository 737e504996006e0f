#!/usr/bin/env bash
# Installs what is missing, builds the library (Release) and runs the example.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/bootstrap.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLYRAX_TESTS=OFF
cmake --build build/release -j "$(nproc)"
./build/release/bin/lyrax_example "$@"
