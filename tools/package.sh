#!/usr/bin/env bash
# Builds the Debian package into build/ from the existing build directory:
#   tools/package.sh    prints the package's path on its last line
# Brings the executable and the icons up to date first (nothing to do after
# `make build`), then lets CPack install them into its staging tree, strip the
# executable, work out the library dependencies with dpkg-shlibdeps and write
# the .deb.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
for tool in cmake cpack dpkg-shlibdeps file node; do
  command -v "$tool" >/dev/null || { echo "$0: needs $tool (make setup-test installs it)" >&2; exit 1; }
done

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target sunavella-fm icons -j"$(nproc)"

# The file name CPack gives the package: <name>_<version>_<architecture>.deb.
station() { node -p "require('./station.json').$1"; }
deb="$build/$(station packageName)_$(station version)_$(dpkg --print-architecture).deb"
rm -f "$deb"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
[ -f "$deb" ] || { echo "$0: cpack wrote no $deb" >&2; exit 1; }
echo "$deb"
