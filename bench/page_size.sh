#!/usr/bin/env bash
# The page's size as the executable embeds it: builds the page and the packer, then prints each
# file of dist/ with its size and its compressed (brotli, as embedded) size, and the total of
# the scripts and style sheets against the goal (PAGE_GOAL bytes, 146000 unless told).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
goal=${PAGE_GOAL:-146000}
(cd "$root/ui" && npm run build --silent >/dev/null)
cmake -S "$root" -B "$root/build" -G Ninja -Wno-dev >/dev/null
cmake --build "$root/build" --target tavrel_embed -j2 >/dev/null
"$root/build/tavrel_embed" sizes "$root/dist" | awk -v goal="$goal" '
  { printf "%-40s %9d B %9d B brotli\n", $1, $2, $3 }
  $1 ~ /\.(js|css)$/ { total += $3 }
  END {
    printf "scripts and styles: %d B brotli (goal %d B: %s)\n", total, goal, total <= goal ? "met" : "not met"
  }'
