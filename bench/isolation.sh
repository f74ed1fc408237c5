#!/usr/bin/env bash
# The cost of KESTRO_TEST_ISOLATION=process per test case: whole runs of the 10,000-test bed
# (build/many_tests: 9,000 test cases run, 1,000 ignored) on threads and in child processes,
# for a few thread counts, best of N; and, for comparison, the cost of starting the executable
# afresh for one test case. Usage:
# bench/isolation.sh [repetitions [thread counts...]] (default: 3 repetitions; 1 4 threads)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-3}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4)
exe=build/many_tests
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
run_count=9000

# Best wall time in ms of `env -i PATH=... "$@"`, over $reps runs.
best_ms() {
    local best="" start end ms
    for ((r = 0; r < reps; r++)); do
        start=$(date +%s%N)
        env -i PATH="$PATH" "$@" >/dev/null 2>&1 || true
        end=$(date +%s%N)
        ms=$(( (end - start) / 1000000 ))
        if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
    done
    echo "$best"
}

for threads in "${counts[@]}"; do
    threaded=$(best_ms "$exe" -q --test-threads "$threads")
    isolated=$(best_ms KESTRO_TEST_ISOLATION=process "$exe" -q --test-threads "$threads")
    echo "threads: $threads  threaded: ${threaded} ms  isolated: ${isolated} ms  for $run_count" \
         "test cases: $(awk "BEGIN { printf \"%.0f\", ($isolated - $threaded) * 1000 / $run_count }")" \
         "us more per test case"
done

# A fresh exec of the executable per test case, as a runner without a fork server would pay.
fresh_runs=200
start=$(date +%s%N)
for ((i = 0; i < fresh_runs; i++)); do
    env -i PATH="$PATH" "$exe" -q --exact many::00000 >/dev/null 2>&1 || true
done
end=$(date +%s%N)
echo "fresh exec of the executable: $(awk "BEGIN { printf \"%.0f\", ($end - $start) / 1000 / $fresh_runs }") us per start"
