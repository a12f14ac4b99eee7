#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test but the benchmarks.
# NOLT_FULL=1 also runs the unit tests once more under AddressSanitizer and UBSan.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
JOBS=${JOBS:-$(nproc)}
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j "$JOBS"
(cd "$BUILD" && ctest -LE bench -j "$JOBS" --output-on-failure --timeout 300)
if [ "${NOLT_FULL:-0}" = 1 ]; then
  cmake -S . -B "$BUILD-asan" -DCMAKE_BUILD_TYPE=Debug -DNOLT_SANITIZE=address,undefined >/dev/null
  cmake --build "$BUILD-asan" -j "$JOBS"
  (cd "$BUILD-asan" && ctest -L unit -j "$JOBS" --output-on-failure --timeout 300)
fi
