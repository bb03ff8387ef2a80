#!/usr/bin/env bash
# Builds the Debian package (tools/package.sh), then tests it: its control
# data and files, desktop-file-validate and appstreamcli on what it installs,
# and the program unpacked into a temporary tree and started under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."

for tool in dpkg-deb desktop-file-validate appstreamcli xdotool xprop Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (make setup-test installs it)" >&2; exit 1; }
done
deb=$(bash tools/package.sh | tail -n 1)
SUNAVELLA_DEB=$deb node --test --test-concurrency=1 tests/package/
