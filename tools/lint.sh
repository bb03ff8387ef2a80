#!/usr/bin/env bash
# The lint layer: the UI's type check (tsc), Biome's lint and format check of
# the TypeScript and scripts, clang-format's check and clang-tidy's chosen
# checks (.clang-tidy) on the C++. Any finding fails the run.
#   tools/lint.sh          check everything
#   tools/lint.sh --quick  all but clang-tidy (seconds)
#   tools/lint.sh --tidy   clang-tidy alone (minutes on two cores: tools/test.sh runs it beside the end-to-end tests)
#   tools/lint.sh --fix    format the C++ and the TypeScript in place, and apply Biome's safe fixes
# LINT_DIR is the build directory whose compile_commands.json clang-tidy reads
# (configured here, not built: the generated headers come from the configure step).
set -uo pipefail
cd "$(dirname "$0")/.."

cxx_files() { git ls-files 'src/*.cpp' 'src/*.h' 'tests/host/*.cpp' 'tests/host/*.h' 'tests/fuzz/*.cpp' 'bench/*.cpp'; }

if [ "${1:-}" = --fix ]; then
  cxx_files | xargs clang-format -i
  npx biome check --write
  exit $?
fi

failed=()
step() {
  local name=$1
  shift
  echo "--- $name"
  "$@" || failed+=("$name")
}

dir=${LINT_DIR:-build-lint}
jobs=${JOBS:-$(nproc)}
tidy() {
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || return 1
  # Only what the build compiles has a compile command; headers are checked through them.
  git ls-files 'src/*.cpp' 'tests/host/*.cpp' 'bench/*.cpp' | xargs -P "$jobs" -n 4 clang-tidy -p "$dir" --quiet 2>/dev/null |
    tee "$dir/clang-tidy.log" | grep -E ': (error|warning):' && return 1
  return 0
}

mode=${1:-all}
if [ "$mode" != --tidy ]; then
  step "types (tsc)" npx tsc --noEmit -p ui
  step "TypeScript lint and format (biome)" npx biome ci --error-on-warnings
  step "C++ format (clang-format)" bash -c "$(declare -f cxx_files); cxx_files | xargs clang-format --dry-run --Werror"
fi
[ "$mode" != --quick ] && step "C++ checks (clang-tidy)" tidy

if [ ${#failed[@]} -gt 0 ]; then
  echo "lint failed: ${failed[*]} (tools/lint.sh --fix formats; the rest is to be mended by hand)"
  exit 1
fi
echo "lint passed"
