#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test; then builds the data-set
# programs in Release and runs them over the whole shared data sets. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/bootstrap.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A new build directory uses Ninja: it schedules each build as one graph (test objects compile
# while the library links) and costs far less per step than make's recursive runs; an existing
# directory keeps the generator it was made with.
generator() { if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja > /dev/null; then echo "-GNinja"; fi; }
cmake $(generator build/asan) -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DLYRAX_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
cmake --build build/asan -j "$(nproc)"
(cd build/asan && ctest --output-on-failure -j "$(nproc)" --label-exclude bench)
# The data-set programs once more without the sanitizers, over the whole shared sets.
cmake $(generator build/release) -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DLYRAX_RELEASE_SUITE=ON
cmake --build build/release -j "$(nproc)"
cd build/release
ctest --output-on-failure -j "$(nproc)" -L release
