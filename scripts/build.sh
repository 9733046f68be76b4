#!/usr/bin/env bash
# Builds the page (into dist/) and then the native project (into build/).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node-path.sh
if [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
cmake --preset default >/dev/null
cmake --build --preset default
