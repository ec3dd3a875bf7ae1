#!/usr/bin/env bash
# Installs what the build and the tests need: Debian packages by name, then the page's and the
# browser tests' npm packages from their lock files.
#
#   deps.sh         everything
#   deps.sh build   what builds build/ and runs the page tests: the compilers, the libraries
#                   and Node.js, the npm packages; the package lists are brought up to date
#                   when anything of either part is missing
#   deps.sh rest    the rest, once "build" has run: the desktops, the browser and the sound
#                   server of the tests, the sanitizer compiler, the Windows toolchain, Wine and
#                   the Windows build's library sources
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
part=${1:-all}
case $part in
  all | build | rest) ;;
  *)
    echo "usage: $0 [build|rest]" >&2
    exit 2
    ;;
esac

build_packages=(
  build-essential cmake ninja-build pkg-config python3 lld
  nlohmann-json3-dev libsimdjson-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  libxcb1-dev libxcb-randr0-dev libxcb-xkb-dev libx11-dev libxdamage-dev
  libpulse-dev libglib2.0-dev libgdk-pixbuf-2.0-dev
  libgtk-layer-shell-dev libwayland-dev
  nodejs npm
)
rest_packages=(
  clang libclang-rt-14-dev llvm
  pulseaudio pulseaudio-utils
  chromium minisign curl
  xvfb xcompmgr xdotool imagemagick x11-utils
  dbus-daemon shared-mime-info libnotify-bin
  fonts-noto-color-emoji
  desktop-file-utils
  openbox mutter kwin-wayland xwayland weston
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix wine wine64 googletest dpkg-dev
)

# missing PACKAGE...: those not installed. The machine may carry its own Node.js outside
# Debian's packages; it is used when present.
missing() {
  local p have_node=0
  if command -v node >/dev/null && command -v npm >/dev/null; then have_node=1; fi
  for p in "$@"; do
    if ((have_node)) && [[ $p == nodejs || $p == npm ]]; then continue; fi
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt_install() {
  (($#)) || return 0
  echo "installing: $*"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}

if [[ $part != rest ]]; then
  mapfile -t want < <(missing "${build_packages[@]}")
  mapfile -t rest_missing < <(missing "${rest_packages[@]}")
  if ((${#want[@]} + ${#rest_missing[@]})); then "${sudo_cmd[@]}" apt-get update -qq; fi
  apt_install "${want[@]}"
fi
if [[ $part == build ]]; then
  npm_folders=(ui e2e tests/peers)
else
  mapfile -t want < <(missing "${rest_packages[@]}")
  apt_install "${want[@]}"
  npm_folders=()
  [[ $part == all ]] && npm_folders=(ui e2e tests/peers)
fi

# The Windows build's libraries that Debian has no mingw build of: their Debian source packages,
# unpacked into .deps/windows/ (apt's own lists for them are kept there too, so the machine's
# apt configuration stays as it is).
windows_sources=(libsodium brotli simdjson)
[[ $part == build ]] && windows_sources=()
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

for dir in "${npm_folders[@]}"; do
  lock="$root/$dir/package-lock.json"
  [[ -f $lock ]] || continue
  stamp="$root/$dir/node_modules/.tavrel-lock"
  if [[ ! -f $stamp ]] || ! cmp -s "$lock" "$stamp"; then
    (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$lock" "$stamp"
  fi
done
