#!/usr/bin/env bash
# Times whole runs of the 10,000-test bed (build/many_tests) for a few thread counts: the
# runner's cost per test case (thread creation, capture, reporting). Usage:
# bench/run_overhead.sh [repetitions [thread counts...]] (default: 5 repetitions; 1 2 4 8 threads)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-5}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4 8)
exe=build/many_tests
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
for threads in "${counts[@]}"; do
    best=""
    for ((r = 0; r < reps; r++)); do
        start=$(date +%s%N)
        env -i PATH="$PATH" "$exe" -q --test-threads "$threads" >/dev/null || true
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "threads: $threads  best of $reps: ${best} ms for 10000 tests ($(awk "BEGIN { printf \"%.1f\", $best * 1000 / 10000 }") us per test)"
done
