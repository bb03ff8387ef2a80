#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, only what is
# missing, then the npm packages when the lock file changed.
#   tools/setup.sh run    packages to build and run the player
#   tools/setup.sh test   also everything the test layers and benchmarks use
set -euo pipefail
cd "$(dirname "$0")/.."

want=${1:-run}
packages=(
  build-essential pkg-config cmake ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libgtest-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libfftw3-dev
  libsecret-1-dev
  librsvg2-common webp-pixbuf-loader
  sox libsox-fmt-mp3 lame librsvg2-bin imagemagick
  dpkg-dev file
)
if [ "$want" = test ]; then
  packages+=(
    xvfb xauth dbus x11-utils xdotool openbox wmctrl trayer webkit2gtk-driver
    chromium fonts-dejavu-core gstreamer1.0-tools
    pulseaudio pulseaudio-utils
    clang libclang-rt-14-dev
    appstream desktop-file-utils
    playerctl python3-gi gir1.2-glib-2.0
    icecast2 ffmpeg xclip nginx-light mpv
    gnome-keyring
    # the real desktops, run headless
    gnome-shell mutter gnome-shell-extension-appindicator xwayland dconf-service
    gsettings-desktop-schemas gjs
    kwin-wayland plasma-workspace plasma-desktop kded5 kactivitymanagerd qtwayland5
  )
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm ci when node_modules is missing or older than the lock file.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi
