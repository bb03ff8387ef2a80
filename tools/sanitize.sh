#!/usr/bin/env bash
# Builds the host tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# their own build directory and runs them. Only the host tests and the programs
# they start are built (no UI, no shell). Any sanitizer report fails the run.
#   tools/sanitize.sh            (SANITIZE_DIR to use another build directory)
#   SANITIZE_WITH_FUZZ=1 tools/sanitize.sh
#                                builds with clang in the fuzz targets' directory
#                                (build-fuzz), so that one build serves both: the
#                                whole test run then compiles the host once less.
#   SANITIZE_BUILD_ONLY=1 ...    builds and stops (tools/test.sh builds ahead so)
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
if [ "${SANITIZE_WITH_FUZZ:-0}" = 1 ]; then
  dir=${SANITIZE_DIR:-build-fuzz}
  # The same cache as tools/fuzz.sh gives it, plus the sanitizers (the same flags).
  CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUNAVELLA_FUZZ=ON -DSUNAVELLA_SANITIZE=ON >/dev/null
else
  dir=${SANITIZE_DIR:-build-sanitize}
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DSUNAVELLA_SANITIZE=ON >/dev/null
fi
cmake --build "$dir" --target host_tests -j"$jobs"
[ "${SANITIZE_BUILD_ONLY:-0}" = 1 ] && exit 0

# halt/abort on the first report, so a report can never pass as a green test;
# leaks are reported too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" --output-on-failure
