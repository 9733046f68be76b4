#!/usr/bin/env bash
# The file-system plugin's read_text_file and read_file of a binary file (random bytes, made
# at bench time; 50 MB unless given), each in a process of its own (bench/fs_read.cpp).
# Usage: bench/fs_read.sh [build dir] [size in MB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mb=${2:-50}
program=$build/bench/fs_read
[ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((size_mb * 1000000)) /dev/urandom >"$tmp/noise.bin"
echo "== $size_mb MB of random bytes"
for command in read_text_file read_file; do
  timeout 600 "$program" "$command" "$tmp/noise.bin" | sed 's/^/  /' ||
    echo "  $command: no answer within 600 s"
done
