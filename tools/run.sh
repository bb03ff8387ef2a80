#!/usr/bin/env bash
# Starts the demo station on loopback and the player against it. With
# SUNAVELLA_STATION_ORIGIN already set, the player uses that station instead.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; start the player from a desktop session (or set DISPLAY)" >&2
  exit 1
fi

station_pid=""
cleanup() { [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null || true; }
trap cleanup EXIT INT TERM

if [ -z "${SUNAVELLA_STATION_ORIGIN:-}" ]; then
  log=$(mktemp)
  node tools/demo-station/server.mjs --port 0 --audio build/demo/stream.mp3 --ui dist/renderer >"$log" &
  station_pid=$!
  for _ in $(seq 100); do
    grep -q '^LISTENING ' "$log" && break
    kill -0 "$station_pid" 2>/dev/null || { echo "run: the demo station did not start" >&2; exit 1; }
    sleep 0.1
  done
  line=$(grep -m1 '^LISTENING ' "$log") || { echo "run: the demo station did not start" >&2; exit 1; }
  export SUNAVELLA_STATION_ORIGIN=${line#LISTENING }
  echo "run: demo station at $SUNAVELLA_STATION_ORIGIN"
fi
build/sunavella-fm
