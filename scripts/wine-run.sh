#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in a prefix of our own ($WINEPREFIX, else
# ~/.cache/tavrel/wine), made on first use. Wine's own diagnostics are off, and the .NET and
# HTML engine installers it offers for a new prefix are skipped. So is Wine's menu builder,
# which Wine starts for every shell link saved: it would open each link while a test goes on to
# delete it (and make menu entries for the tests' links in the machine's own home).
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrel/wine}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # One maker at a time: build steps run side by side share the build's prefix.
  exec 9>"$WINEPREFIX/.made-by-wine-run"
  flock 9
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  # Wine's own words are kept and shown only when the prefix could not be made.
  if ! boot=$(wineboot -i 2>&1) || [[ ! -e $WINEPREFIX/dosdevices/c: ]]; then
    echo "wine-run.sh: Wine could not make its prefix $WINEPREFIX" >&2
    [[ -n $boot ]] && printf '%s\n' "$boot" >&2
    df -T "$WINEPREFIX" >&2 || true
    exit 1
  fi
fi
exec 9>&-
exec wine "$@"
