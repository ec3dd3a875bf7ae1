#!/usr/bin/env bash
# Builds everything and starts the island on the current X display. The copy in build/ lies
# outside the install folder, so it starts in Setup mode, as the product does on a first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${DISPLAY:-} ]]; then
  echo "tavrel needs an X display and DISPLAY is not set; without one, run it under Xvfb: xvfb-run -a -s '-screen 0 1920x1080x24' $0" >&2
  exit 1
fi
"$root/scripts/deps.sh" build
"$root/scripts/build.sh"
exec "$root/build/tavrel" "$@"
