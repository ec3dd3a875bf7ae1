#!/usr/bin/env bash
# Builds everything and starts the island.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
exec "$root/build/tavrel" "$@"
