#!/usr/bin/env bash
# Sets up and runs the service on this machine (filled in as the service grows).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
cmake --install build --prefix "$PWD/.run" >/dev/null
exec "$PWD/.run/bin/NoltFetchd" -noservice
