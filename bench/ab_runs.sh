#!/usr/bin/env bash
# Compares two builds of the 10,000-test bed (or any two test executables) run in alternating
# pairs, so that load on a shared machine hits both alike: per thread count, the median wall
# time and CPU time (user + system) of each, and the median of the pairwise ratios B / A.
# Usage: bench/ab_runs.sh EXE_A EXE_B [pairs [thread counts...]]  (default: 7 pairs; 1 4 15)
# AB_ENV adds variables to both runs' clean environment, e.g. report files:
#   AB_ENV="XML_OUTPUT_FILE=/tmp/r.xml KESTRO_TEST_REPORT=json:/tmp/r.json" bench/ab_runs.sh A B
set -euo pipefail
a=${1:?usage: ab_runs.sh EXE_A EXE_B [pairs [thread counts...]]}
b=${2:?usage: ab_runs.sh EXE_A EXE_B [pairs [thread counts...]]}
pairs=${3:-7}
shift 3 2>/dev/null || shift $#
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 4 15)

# Prints "wall_ms cpu_ms" for one run.
times=$(mktemp)
trap 'rm -f "$times"' EXIT
measure() {
    # shellcheck disable=SC2086 # AB_ENV is a list of words
    /usr/bin/time -o "$times" -f "%e %U %S" env -i PATH="$PATH" ${AB_ENV:-} "$1" -q --test-threads "$2" \
        >/dev/null 2>&1 || true
    tail -n 1 "$times" | awk '{ printf "%d %d\n", $1 * 1000, ($2 + $3) * 1000 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for threads in "${counts[@]}"; do
    wa=(); wb=(); ca=(); cb=(); ratios=()
    for ((p = 0; p < pairs; p++)); do
        read -r w1 c1 < <(measure "$a" "$threads")
        read -r w2 c2 < <(measure "$b" "$threads")
        wa+=("$w1"); wb+=("$w2"); ca+=("$c1"); cb+=("$c2")
        ratios+=("$(awk "BEGIN { printf \"%.3f\", $w2 / ($w1 > 0 ? $w1 : 1) }")")
    done
    printf 'threads %2d  A: wall %5s ms cpu %5s ms   B: wall %5s ms cpu %5s ms   B/A wall %s\n' \
        "$threads" \
        "$(printf '%s\n' "${wa[@]}" | median)" "$(printf '%s\n' "${ca[@]}" | median)" \
        "$(printf '%s\n' "${wb[@]}" | median)" "$(printf '%s\n' "${cb[@]}" | median)" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
done
