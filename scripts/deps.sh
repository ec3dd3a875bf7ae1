#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages by name, then the page's and the
# browser tests' npm packages from their lock files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config python3
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm lld
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libxcb1-dev libxcb-randr0-dev libxcb-xkb-dev libx11-dev
  libpulse-dev pulseaudio pulseaudio-utils
  nodejs npm
  chromium minisign curl
  xvfb xcompmgr xdotool imagemagick x11-utils
  libglib2.0-dev dbus-daemon
  libgdk-pixbuf-2.0-dev shared-mime-info libnotify-bin
  fonts-noto-color-emoji
  desktop-file-utils
  libgtk-layer-shell-dev libwayland-dev
  openbox mutter kwin-wayland xwayland weston
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine may carry its own Node.js outside Debian's packages; use it when present.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ $p == nodejs || $p == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for dir in ui e2e tests/peers; do
  lock="$root/$dir/package-lock.json"
  [[ -f $lock ]] || continue
  stamp="$root/$dir/node_modules/.tavrel-lock"
  if [[ ! -f $stamp ]] || ! cmp -s "$lock" "$stamp"; then
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
done
