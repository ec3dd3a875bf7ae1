#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test layer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/deps.sh"
"$root/scripts/build.sh"

echo "== native tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"

if [[ -f ui/package.json ]]; then
  echo "== page tests"
  (cd ui && npm test --silent)
fi

if [[ -f tests/peers/package.json ]]; then
  echo "== checks against other programs' readings"
  (cd tests/peers && npm test --silent)
fi

if [[ -f e2e/package.json ]]; then
  echo "== browser and window tests"
  (cd e2e && npm test --silent)
fi
