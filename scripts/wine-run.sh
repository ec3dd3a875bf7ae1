#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in a prefix of our own ($WINEPREFIX, else
# ~/.cache/tavrel/wine), made on first use. Wine's own diagnostics are off, and the .NET and
# HTML engine installers it offers for a new prefix are skipped.
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrel/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
fi
exec wine "$@"
