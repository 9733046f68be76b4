#!/usr/bin/env bash
# Sets up what is missing, builds everything and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
scripts/build.sh
exec build/src/marvoquelin "$@"
