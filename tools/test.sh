#!/usr/bin/env bash
# Runs the test layers: host (GoogleTest via CTest), unit (Vitest), browser
# (Chromium against the demo station), e2e (the real app under Xvfb through
# WebKitWebDriver), desktops (the real app inside headless GNOME Shell and
# KWin). Each browser and end-to-end test file starts its own demo
# station, display server and session bus, so nothing needs to run beforehand.
#   tools/test.sh all|lint|host|unit|browser|e2e|desktops|sanitize|fuzz|package
set -uo pipefail
cd "$(dirname "$0")/.."

layer=${1:-all}
failed=()
run() {
  local name=$1 started=$SECONDS
  shift
  echo "=== $name"
  "$@" || failed+=("$name")
  echo "=== $name took $((SECONDS - started)) s"
}
# A node:test layer: TAP as it goes, and the spec reporter's list of the
# failing tests with their errors kept aside, to be shown again at the end,
# where a long log's tail still holds it.
mkdir -p build
node_layer() {
  local name=$1
  shift
  rm -f "build/test-$name.failures"
  run "$name" node --test --test-reporter=tap --test-reporter-destination=stdout \
    --test-reporter=spec --test-reporter-destination="build/test-$name.spec" "$@"
  [ -f "build/test-$name.spec" ] && sed -n '/failing tests:/,$p' "build/test-$name.spec" >"build/test-$name.failures"
}

# Types, Biome and clang-format take seconds; clang-tidy runs beside the
# end-to-end tests in a whole run (below), on its own in `lint`.
case $layer in all) run lint bash tools/lint.sh --quick ;; lint) run lint bash tools/lint.sh ;; esac
case $layer in all | host) run host ctest --test-dir build --output-on-failure ;; esac
case $layer in all | unit) run unit npx vitest run ;; esac
case $layer in all | browser) node_layer browser --test-concurrency=1 tests/browser/ ;; esac
# In a whole run, the sanitized build and the fuzz targets (one clang build)
# are compiled while the end-to-end tests run, at the lowest priority: those
# tests wait on sleep timers, stalls and back-offs for much of their time, and
# the compiler takes only the time they leave. The layers below then find
# their build done.
ahead=""
tidy=""
if [ "$layer" = all ]; then
  nice -n 19 bash tools/lint.sh --tidy >build-tidy.log 2>&1 &
  tidy=$!
  # One compiler at a time: a core stays with the tests whatever the scheduler does.
  JOBS=1 nice -n 19 bash -c 'SANITIZE_WITH_FUZZ=1 SANITIZE_BUILD_ONLY=1 bash tools/sanitize.sh && FUZZ_BUILD_ONLY=1 bash tools/fuzz.sh --ci' \
    >build-ahead.log 2>&1 &
  ahead=$!
fi
# End-to-end files side by side: each has its own display, station, bus and
# sink, and much of their time is spent waiting on timers and back-offs.
# E2E_JOBS overrides how many at once.
e2e_jobs=${E2E_JOBS:-$(( $(nproc) >= 8 ? 4 : 2 ))}
case $layer in all | e2e) node_layer e2e --test-concurrency="$e2e_jobs" tests/e2e/ ;; esac
# The real app inside real desktops: headless GNOME Shell and KWin on Wayland.
case $layer in all | desktops) node_layer desktops --test-concurrency=1 tests/desktops/ ;; esac
# Its failure shows again, with its output, when the layers below build.
[ -n "$ahead" ] && { wait "$ahead" || true; }
if [ -n "$tidy" ]; then
  started=$SECONDS
  echo "=== lint (clang-tidy)"
  wait "$tidy" || failed+=("lint (clang-tidy)")
  cat build-tidy.log
  echo "=== lint (clang-tidy) took $((SECONDS - started)) s after the layers before it"
fi
# The sanitized host tests are built with clang where the fuzz targets are: one instrumented build for both.
case $layer in all | sanitize) run sanitize env SANITIZE_WITH_FUZZ=1 bash tools/sanitize.sh ;; esac
case $layer in all | fuzz) run fuzz bash tools/fuzz.sh --ci ;; esac
case $layer in all | package) run package bash tools/test-package.sh ;; esac

if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    [ -s "build/test-$name.failures" ] || continue
    echo "=== what failed in $name (the first 200 lines; all of it in build/test-$name.spec)"
    head -n 200 "build/test-$name.failures"
  done
  echo "test layers failed: ${failed[*]}"
  exit 1
fi
echo "all test layers passed ($layer)"
