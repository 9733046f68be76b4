#!/usr/bin/env bash
# Builds the libFuzzer targets (preset `fuzz`, clang 14 with address and undefined-behaviour
# sanitizers; installs clang from Debian when missing), writes the seed corpora and runs every
# target at once for MINUTES minutes (default 3), each in fork mode with WORKERS processes
# (default 2) that go on after a finding. Then reports per target: executions, coverage and
# the crashes, timeouts, leaks and out-of-memory inputs found (kept in build-fuzz/findings/),
# and the distinct exceptions that escaped an analysis (answered "Thread panicked" by the
# program, so no crash, but listed for a look).
#
# Usage: bench/fuzz/run.sh [MINUTES] [WORKERS] [TARGET...]   (targets: media ipc local_path)
# Corpora grow across runs in build-fuzz/corpus/<target>/.
set -uo pipefail
cd "$(dirname "$0")/../.."
minutes=${1:-3}
workers=${2:-2}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(media ipc local_path)

if ! command -v clang++-14 >/dev/null || ! dpkg -s libclang-rt-14-dev >/dev/null 2>&1; then
  apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null || exit 1
fi
[ -f dist/index.html ] || (cd web && npm ci --silent && npm run --silent build) || exit 1
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz || exit 1
bench/fuzz/seeds.sh build-fuzz/seeds >/dev/null || exit 1

seconds=$((minutes * 60))
# The targets' scratch files; fork-mode workers end without exit handlers.
export TMPDIR=$PWD/build-fuzz/tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t findings=build-fuzz/findings/$t
  mkdir -p "$corpus" "$findings"
  cp -n build-fuzz/seeds/"$t"/* "$corpus"/ 2>/dev/null
  options=(-max_total_time="$seconds" -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1
           -ignore_ooms=1 -artifact_prefix="$findings/" -print_final_stats=1)
  case $t in
    media) options+=(-max_len=65536 -timeout=30) ;;
    ipc) options+=(-dict=bench/fuzz/ipc.dict -timeout=15) ;;
    local_path) options+=(-timeout=10) ;;
  esac
  # An allocation too large for the machine is thrown as std::bad_alloc, as in the program.
  ASAN_OPTIONS=allocator_may_return_null=1 \
    build-fuzz/bench/fuzz/fuzz_"$t" "${options[@]}" "$corpus" > "build-fuzz/fuzz_$t.log" 2>&1 &
done
echo "fuzzing ${targets[*]} for $minutes minute(s), $workers worker(s) each..."
wait

status=0
for t in "${targets[@]}"; do
  log=build-fuzz/fuzz_$t.log findings=build-fuzz/findings/$t
  stats=$(grep -E '^#[0-9]+' "$log" | tail -n 1)
  echo "== $t: ${stats:-no statistics (see $log)}"
  for kind in crash timeout leak oom slow-unit; do
    count=$(find "$findings" -name "$kind-*" | wc -l)
    [ "$count" -eq 0 ] && continue
    echo "   $kind: $count input(s) in $findings"
    [ "$kind" = slow-unit ] || status=1
  done
  grep -E '^(==[0-9]+==ERROR|SUMMARY:|fuzz(_[a-z]+)?: )' "$log" | sort | uniq -c | sed 's/^/   /'
  # Fork mode keeps the workers' output to itself: replay the corpus once for what the
  # target prints (the exceptions that escaped an analysis).
  ASAN_OPTIONS=allocator_may_return_null=1 build-fuzz/bench/fuzz/fuzz_"$t" -runs=0 \
    "build-fuzz/corpus/$t" 2>&1 | grep -E '^fuzz(_[a-z]+)?: ' | sort -u | sed 's/^/   /'
done
rm -rf "$TMPDIR"
exit $status
