#!/usr/bin/env bash
# Runs every benchmark of bench/ and prints their tables.
set -euo pipefail
cd "$(dirname "$0")/.."
node bench/run.mjs
node bench/frame-cost.mjs
