#!/usr/bin/env bash
# Sets up what is missing, builds everything from scratch if needed and runs every suite:
# the native tests (ctest, window tests included), then the page's unit and browser tests.
# Ends with one line "N passed, M failed" over all suites.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || exit 1
source scripts/node-path.sh
scripts/build.sh || exit 1

results=$PWD/build/results
rm -rf "$results" && mkdir -p "$results"
export MARVOQUELIN_RESULTS=$results
status=0

ctest --preset default --output-junit "$results/ctest.xml" || status=1
if [ -f web/package.json ]; then
  (cd web && npm run --silent test) || status=1
fi

node scripts/summarize.js "$results" || status=1
exit $status
