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
  libxcb1-dev libxcb-randr0-dev libxcb-xkb-dev libx11-dev libxdamage-dev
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
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev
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

# The Windows build's libraries that Debian has no mingw build of: their Debian source packages,
# unpacked into .deps/windows/ (apt's own lists for them are kept there too, so the machine's
# apt configuration stays as it is).
windows_sources=(libsodium brotli simdjson)
win=$root/.deps/windows
have_all=1
for name in "${windows_sources[@]}"; do
  compgen -G "$win/$name-[0-9]*/" >/dev/null || have_all=0
done
if ((!have_all)); then
  mkdir -p "$win/apt/parts" "$win/apt/lists/partial" "$win/apt/cache/archives/partial"
  : >"$win/apt/empty.list"
  cat >"$win/apt/parts/debian-sources.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_src=(apt-get -qq -o "Dir::Etc::SourceList=$win/apt/empty.list" -o "Dir::Etc::SourceParts=$win/apt/parts"
           -o "Dir::State::Lists=$win/apt/lists" -o "Dir::Cache=$win/apt/cache" -o APT::Sandbox::User=root)
  "${apt_src[@]}" update
  (cd "$win" && "${apt_src[@]}" source --download-only "${windows_sources[@]}")
  for dsc in "$win"/*.dsc; do
    (cd "$win" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null)
  done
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
