#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints one table of all their figures
# (also written to build/bench/table.md). SOAK_MINUTES shortens the soak.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/collect.mjs "$@"
