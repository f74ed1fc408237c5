#!/usr/bin/env bash
# Wall time of the fixture run (build/runner_fixture, its default selection) as 1, 2 and 4
# simulated shards: all shard processes start at once with the variables Bazel sets (each with
# its own JUnit file), and the time runs until the last one ends. Each shard process has the
# same thread count as the unsharded run. Usage:
# bench/shard_wall_time.sh [repetitions [shard counts...]] (default: 9 repetitions; 1 2 4 shards)
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-9}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 2 4)
exe=build/runner_fixture
[ -x "$exe" ] || { echo "build first: $exe is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for shards in "${counts[@]}"; do
    times=()
    for ((r = 0; r < reps; r++)); do
        start=$(date +%s%N)
        pids=()
        for ((i = 0; i < shards; i++)); do
            env -i PATH="$PATH" TEST_TOTAL_SHARDS="$shards" TEST_SHARD_INDEX="$i" \
                TEST_SHARD_STATUS_FILE="$work/status$i" XML_OUTPUT_FILE="$work/shard$i.xml" \
                TEST_TMPDIR="$work" "$exe" >/dev/null 2>&1 &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do wait "$pid" || true; done
        end=$(date +%s%N)
        times+=($(( (end - start) / 100000 )))
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    best=$(printf '%s\n' "${times[@]}" | sort -n | head -1)
    echo "shards: $shards  median of $reps: $(awk "BEGIN { printf \"%.1f\", $median / 10 }") ms  best: $(awk "BEGIN { printf \"%.1f\", $best / 10 }") ms"
done
