#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, AddressSanitizer and UBSan, and runs each
# for FUZZ_SECONDS (default 600), all at once, niced. New corpus inputs stay in the build folder;
# crashes land in <build>/fuzz-out/<target>/ and belong in the target's corpus once fixed.
#   scripts/fuzz.sh [target ...]     (default: every fuzz_* program)
set -euo pipefail
cd "$(dirname "$0")/.."
NOLT_FUZZ=1 ./scripts/deps.sh
BUILD=${BUILD_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-600}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DNOLT_FUZZ=ON -DNOLT_SANITIZE=address,undefined >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target nolt_fuzz_all
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ctest --test-dir "$BUILD" -N -R '^fuzz_' | sed -n 's/^ *Test *#[0-9]*: //p')
fi
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in "${targets[@]}"; do
  exe=$(find "$BUILD" -type f -name "$t" -perm -u+x | head -1)
  seeds=$(ctest --test-dir "$BUILD" -N -V -R "^$t\$" | sed -n 's/.*Test command: .* "-runs=0" "\(.*\)"$/\1/p')
  out="$BUILD/fuzz-out/$t"
  mkdir -p "$out/corpus"
  nice -n 10 "$exe" -max_total_time="$SECONDS_EACH" -artifact_prefix="$out/" -print_final_stats=1 -close_fd_mask=1 \
    "$out/corpus" "$seeds" >"$out/log" 2>&1 &
done
wait || true
for t in "${targets[@]}"; do
  out="$BUILD/fuzz-out/$t"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log" | tail -1)
  crashes=$(find "$out" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' | wc -l)
  echo "$t: ${runs:-?} executions, $crashes findings"
done
