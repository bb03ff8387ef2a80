#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (ASan and UBSan on) in
# build-fuzz and runs each one in turn. Any crash, sanitizer report, leak or
# time-out fails the run and leaves the input in build-fuzz/crashes/.
#   tools/fuzz.sh [NAME...]       FUZZ_SECONDS (default 60) per target; what is
#                                 found is kept in build-fuzz/corpus/<name>
#   tools/fuzz.sh --ci [NAME...]  FUZZ_SECONDS (default 15) per target, starting
#                                 from the committed seeds only
#   FUZZ_BUILD_ONLY=1 tools/fuzz.sh  builds the targets and stops
set -euo pipefail
cd "$(dirname "$0")/.."

ci=false
if [ "${1:-}" = --ci ]; then
  ci=true
  shift
fi
seconds=${FUZZ_SECONDS:-$($ci && echo 15 || echo 60)}
dir=${FUZZ_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUNAVELLA_FUZZ=ON >/dev/null
cmake --build "$dir" --target "${targets[@]/#/fuzz_}" -j"$jobs"
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/crashes"
failed=()
for name in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$name
  if $ci; then
    found=$dir/ci-corpus/$name
    rm -rf "$found"
  else
    found=$dir/corpus/$name
  fi
  mkdir -p "$found"
  dict=tests/fuzz/$name.dict
  [ -f "$dict" ] || dict=tests/fuzz/json.dict
  echo "=== fuzz $name (${seconds}s)"
  if ! "$dir/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -dict="$dict" -artifact_prefix="$dir/crashes/$name-" -print_final_stats=1 \
    "$found" "$seeds" >"$dir/$name.log" 2>&1; then
    tail -n 60 "$dir/$name.log"
    failed+=("$name")
    continue
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$dir/$name.log" | tr '\n' ' '
  echo
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz targets failed: ${failed[*]} (inputs in $dir/crashes/)"
  exit 1
fi
echo "fuzz targets passed: ${targets[*]}"
