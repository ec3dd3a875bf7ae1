#!/usr/bin/env bash
# Debian's Chromium for the browser tests, with every --disable-features list given merged into
# one: Chromium reads only the last, and Playwright passes its own list before ours.
set -euo pipefail
args=()
disabled=()
for arg in "$@"; do
  case $arg in
    --disable-features=*) disabled+=("${arg#--disable-features=}") ;;
    *) args+=("$arg") ;;
  esac
done
if ((${#disabled[@]})); then
  args+=("--disable-features=$(IFS=,; echo "${disabled[*]}")")
fi
exec "${TAVREL_CHROMIUM:-/usr/bin/chromium}" "${args[@]}"
